// Every input in the fuzzers' committed corpus, run through the same checks the fuzzers make,
// so that inputs once found keep being checked in the ordinary build.

#include "TestSupport.h"

#include "fuzz/FuzzTargets.h"

namespace
{
using FuzzTarget = std::string (*) (const uint8_t*, size_t);

void replayCorpus (const char* folder, FuzzTarget target)
{
    const auto corpus = juce::File (VORN_SOURCE_DIR).getChildFile ("tests/fuzz/corpus").getChildFile (folder);
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);

    // An empty or missing folder would make this pass for nothing.
    ASSERT_GE (files.size(), 5) << corpus.getFullPathName();

    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();

        EXPECT_EQ (target (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize()), "")
            << folder << "/" << file.getFileName();
    }
}
} // namespace

TEST (FuzzCorpusReplay, StateBlocks)
{
    replayCorpus ("state", vorn::fuzz::fuzzStateRestore);
}

TEST (FuzzCorpusReplay, LabelTexts)
{
    // The target keeps its window between inputs; it must go while the framework is up.
    const struct Release { ~Release() { vorn::fuzz::releaseFuzzTargets(); } } release;
    replayCorpus ("label", vorn::fuzz::fuzzLabelText);
}
