// A saved project handed back to the built VST3 module, as a host restoring it does, through
// IComponent::setState and the controller's setComponentState: damaged chunks must leave the
// host running and the plug-in playing, and a sound chunk must restore exactly.

#include "Vst3Hosting.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Steinberg;
using vorn::test::ConnectedPlugin;
using vorn::test::LoadedModule;
using vorn::test::MemoryStream;

namespace
{
using Chunk = std::vector<char>;

constexpr std::string_view trailerMagic { "JUCEPrivateData" };
constexpr size_t sizeFieldEnd = trailerMagic.size(); // counted from the chunk's end
constexpr size_t sizeFieldStart = trailerMagic.size() + 8;

Chunk savedState (ConnectedPlugin& plugin)
{
    MemoryStream stream;
    plugin.component->getState (&stream);
    return stream.bytes;
}

void restore (ConnectedPlugin& plugin, const Chunk& chunk)
{
    MemoryStream forComponent (chunk), forController (chunk);
    plugin.component->setState (&forComponent);
    plugin.controller->setComponentState (&forController);
}

uint64_t treeSizeOf (const Chunk& chunk)
{
    uint64_t size = 0;

    for (size_t i = 0; i < 8; ++i)
        size |= (uint64_t) (unsigned char) chunk[chunk.size() - sizeFieldStart + i] << (8 * i);

    return size;
}

// The chunk with its private tree replaced by other bytes, and the size field set to match
// them unless a size is given.
Chunk withTree (const Chunk& chunk, const std::string& tree, std::optional<uint64_t> sizeField = {})
{
    const auto treeStart = chunk.size() - sizeFieldStart - (size_t) treeSizeOf (chunk);
    Chunk out (chunk.begin(), chunk.begin() + (long) treeStart);
    out.insert (out.end(), tree.begin(), tree.end());

    const auto size = sizeField.value_or (tree.size());

    for (int i = 0; i < 8; ++i)
        out.push_back ((char) (size >> (8 * i)));

    out.insert (out.end(), trailerMagic.begin(), trailerMagic.end());
    return out;
}

// The framework's binary tree of the private data, holding the bypass value.
std::string bypassTree (bool bypassed)
{
    using namespace std::string_literals;
    return "JUCEPrivateData\0"s + "\x01\x01"s + "Bypass\0"s + "\x01\x01"s + (bypassed ? "\x02"s : "\x03"s) + "\0"s;
}

Vst::ParamID parameterIdTitled (ConnectedPlugin& plugin, const std::u16string& title)
{
    for (const auto& info : plugin.parameters())
        if (std::u16string (reinterpret_cast<const char16_t*> (info.title)) == title)
            return info.id;

    return Vst::kNoParamId;
}

/** A few blocks of noise through the component's audio processor, as a host plays it: the
    output must be finite and not silent. */
bool stillRenders (ConnectedPlugin& plugin)
{
    Vst::IAudioProcessor* processor = nullptr;

    if (plugin.component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) != kResultOk)
        return false;

    constexpr int blockSize = 256;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
    processor->setupProcessing (setup);
    plugin.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    plugin.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    plugin.component->setActive (true);
    processor->setProcessing (true);

    std::vector<float> inputs (2 * blockSize), outputs (2 * blockSize);
    float* in[] = { inputs.data(), inputs.data() + blockSize };
    float* out[] = { outputs.data(), outputs.data() + blockSize };
    Vst::AudioBusBuffers inBus, outBus;
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = in;
    outBus.channelBuffers32 = out;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;

    std::minstd_rand random (7);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    double energy = 0.0;
    auto finite = true; // and every call succeeded

    for (int block = 0; block < 20; ++block)
    {
        for (auto& sample : inputs)
            sample = noise (random);

        if (processor->process (data) != kResultOk)
            finite = false;

        for (auto sample : outputs)
        {
            finite = finite && std::isfinite (sample);
            energy += (double) sample * sample;
        }
    }

    processor->setProcessing (false);
    plugin.component->setActive (false);
    processor->release();
    return finite && energy > 1.0;
}

struct ScopedPlugin
{
    LoadedModule module;
    std::unique_ptr<ConnectedPlugin> plugin;

    ScopedPlugin()
    {
        if (module.factory != nullptr)
            plugin = std::make_unique<ConnectedPlugin> (*module.factory);
    }
};

/** A chunk saved with the Reverb control moved off its default, to see that it survives. */
struct StateRestore : public ::testing::Test
{
    void SetUp() override
    {
        ASSERT_NE (scoped.plugin, nullptr);
        ASSERT_TRUE (scoped.plugin->isConnected());
        reverb = parameterIdTitled (plugin(), u"Reverb");
        bypass = parameterIdTitled (plugin(), u"Bypass");
        ASSERT_NE (reverb, Vst::kNoParamId);
        ASSERT_NE (bypass, Vst::kNoParamId);

        // Set while not playing, a value reaches the processor, and so the saved chunk.
        ScopedPlugin other;
        ASSERT_NE (other.plugin, nullptr);
        other.plugin->controller->setParamNormalized (reverb, 0.8125);
        saved = savedState (*other.plugin);
        ASSERT_GE (saved.size(), sizeFieldStart);
        ASSERT_EQ (std::string (saved.end() - (long) sizeFieldEnd, saved.end()), trailerMagic);
    }

    ConnectedPlugin& plugin() { return *scoped.plugin; }
    double reverbValue() { return plugin().controller->getParamNormalized (reverb); }
    double bypassValue() { return plugin().controller->getParamNormalized (bypass); }

    ScopedPlugin scoped;
    Vst::ParamID reverb = Vst::kNoParamId, bypass = Vst::kNoParamId;
    Chunk saved;
};
} // namespace

TEST_F (StateRestore, ASoundChunkRestoresItsValuesAndItsBypass)
{
    for (const auto bypassed : { true, false })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "not bypassed");
        restore (plugin(), withTree (saved, bypassTree (bypassed)));
        EXPECT_NEAR (reverbValue(), 0.8125, 1.0e-6);
        EXPECT_EQ (bypassValue(), bypassed ? 1.0 : 0.0);
    }
}

// Each damage the framework's own reader would follow outside the chunk: the plug-in's values
// still arrive, the bypass falls back to off, and the plug-in plays on.
TEST_F (StateRestore, ADamagedTrailerIsDroppedAndTheRestStillRestores)
{
    using namespace std::string_literals;
    const auto tree = bypassTree (true);
    const auto compressedInt = [] (size_t value)
    {
        std::string bytes (1, '\0');

        for (; value > 0; value >>= 8)
            bytes += (char) value;

        bytes[0] = (char) (bytes.size() - 1);
        return bytes;
    };

    // An array holding an array holding ... a bool, every length consistent.
    const auto nested = [&] (int depth)
    {
        auto value = "\x01\x03"s;

        for (int i = 0; i < depth; ++i)
        {
            const auto payload = "\x07\x01\x01"s + value;
            value = compressedInt (payload.size()) + payload;
        }

        return "JUCEPrivateData\0"s + "\x01\x01"s + "Bypass\0"s + value + "\0"s;
    };

    const struct
    {
        const char* what;
        Chunk chunk;
    } cases[] = {
        { "size beyond the chunk", withTree (saved, tree, saved.size() + 1000) },
        { "size of all ones", withTree (saved, tree, ~uint64_t {}) },
        { "size reaching the chunk's start", withTree (saved, tree, saved.size() - sizeFieldStart) },
        { "size one more than the tree", withTree (saved, tree, tree.size() + 1) },
        { "a property count of two billion", withTree (saved, "JUCEPrivateData\0"s + "\x04\xff\xff\xff\x7f"s) },
        { "a child count of two billion", withTree (saved, "JUCEPrivateData\0"s + "\x00\x04\xff\xff\xff\x7f"s) },
        { "a value longer than the chunk",
          withTree (saved, "JUCEPrivateData\0"s + "\x01\x01"s + "Bypass\0"s + "\x04\xff\xff\xff\x7f\x08"s) },
        { "a type with no end", withTree (saved, std::string (40, 'J')) },
        { "a negative count", withTree (saved, "JUCEPrivateData\0"s + "\x81\x05"s) },
        { "arrays nested ten thousand deep", withTree (saved, nested (10000)) },
        { "a trailer and nothing else", Chunk (saved.end() - (long) (sizeFieldStart + treeSizeOf (saved) + 8), saved.end()) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        restore (plugin(), withTree (saved, bypassTree (true)));
        ASSERT_EQ (bypassValue(), 1.0);
        plugin().controller->setParamNormalized (reverb, 0.0);

        restore (plugin(), c.chunk);

        if (c.chunk.size() > treeSizeOf (saved) + sizeFieldStart + 8)
            EXPECT_NEAR (reverbValue(), 0.8125, 1.0e-6);

        EXPECT_EQ (bypassValue(), 0.0);
        EXPECT_TRUE (stillRenders (plugin()));
    }
}

// Damage as a disk error or a broken sync leaves it: one to eight bytes changed anywhere in the
// chunk, half of the time in its last 64 bytes, where the framework's private trailer lies.
TEST_F (StateRestore, RandomDamageNeverTakesTheHostDown)
{
    const auto executions = juce::SystemStats::getEnvironmentVariable ("VORN_STATE_FUZZ_EXECUTIONS", "100000").getIntValue();
    std::mt19937 random (20261214);
    const auto tail = std::min<size_t> (64, saved.size());

    for (int run = 0; run < executions; ++run)
    {
        auto chunk = saved;
        const auto changes = 1 + (int) (random() % 8);

        for (int i = 0; i < changes; ++i)
        {
            const auto at = random() % 2 == 0 ? random() % chunk.size() : chunk.size() - tail + random() % tail;
            chunk[at] = (char) (random() % 256);
        }

        restore (plugin(), chunk);

        if (run % 20000 == 0)
            ASSERT_TRUE (stillRenders (plugin())) << "after " << run << " damaged chunks";
    }

    restore (plugin(), saved);
    EXPECT_NEAR (reverbValue(), 0.8125, 1.0e-6);
    EXPECT_TRUE (stillRenders (plugin()));
}
