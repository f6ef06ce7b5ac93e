// Every input in the fuzzers' committed corpus, run through the same checks the fuzzers make,
// so that inputs once found keep being checked in the ordinary build.

#include "TestSupport.h"

#include "fuzz/FuzzTargets.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
using FuzzTarget = std::string (*) (const uint8_t*, size_t);

/** An input that hangs would otherwise stall the suite until ctest's timeout, naming nothing. */
class Watchdog
{
public:
    explicit Watchdog (std::string inputName)
        : name (std::move (inputName)),
          thread (
              [this]
              {
                  std::unique_lock lock (mutex);

                  if (! finished.wait_for (lock, std::chrono::seconds (30), [this] { return done; }))
                  {
                      std::fprintf (stderr, "FuzzCorpusReplay: %s has not finished after 30 s\n", name.c_str());
                      std::abort();
                  }
              })
    {}

    ~Watchdog()
    {
        {
            const std::lock_guard lock (mutex);
            done = true;
        }

        finished.notify_one();
        thread.join();
    }

private:
    const std::string name;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};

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

        const auto name = std::string (folder) + "/" + file.getFileName().toStdString();
        const Watchdog watchdog (name);
        EXPECT_EQ (target (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize()), "") << name;
    }
}
} // namespace

TEST (FuzzCorpusReplay, StateBlocks) { replayCorpus ("state", vorn::fuzz::fuzzStateRestore); }

TEST (FuzzCorpusReplay, LabelTexts)
{
    // The target keeps its window between inputs; it must go while the framework is up.
    const struct Release
    {
        ~Release() { vorn::fuzz::releaseFuzzTargets(); }
    } release;
    replayCorpus ("label", vorn::fuzz::fuzzLabelText);
}
