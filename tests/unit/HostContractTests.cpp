// What a host asks of the processor: identity, buses, programs, tail, parameters.

#include "TestSupport.h"

#include "engine/SpaceLibrary.h"
#include "GoldenContract.h"
#include "processor/ParameterTable.h"

#include <filesystem>

namespace
{
// Counts the entries of /proc/self/task, where Linux keeps one directory for each thread of the
// process; the default-constructed iterator marks the end of the range. Where that folder does not
// exist, the first iterator's constructor throws.
int countThreads()
{
    return (int) std::distance (std::filesystem::directory_iterator ("/proc/self/task"), std::filesystem::directory_iterator());
}
} // namespace

TEST (HostContract, ParametersInHostOrderWithRangesAndDefaults)
{
    Processor processor;
    const auto& parameters = processor.getParameters();
    // Must hold before the loop, which indexes the golden table by the processor's own count.
    ASSERT_EQ (parameters.size(), (int) vorn::golden::parameters.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        // Rows are matched by position and not looked up by ID, so two parameters that swap places
        // fail even though both still exist.
        const auto& row = vorn::golden::parameters[(size_t) i];
        SCOPED_TRACE (row.id);

        // The later checks dereference the cast pointer, so a parameter of another type has to end
        // the test here.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), row.id);
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_EQ (parameter->getLabel(), juce::String());
        EXPECT_TRUE (parameter->isAutomatable());

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        // Nothing has set a parameter on this processor yet, so the value read back is the
        // default.
        EXPECT_FLOAT_EQ (getParameter (processor, row.id), row.defaultValue);

        // Choice parameters step through whole indices, so the checks for a continuous, unskewed
        // range don't apply to them.
        if (! vorn::isChoice (row))
        {
            EXPECT_EQ (range.interval, 0.0f);
            EXPECT_EQ (range.skew, 1.0f);
            // Linear mapping between real and normalised values.
            const auto mid = (row.start + row.end) * 0.5f;
            EXPECT_NEAR (parameter->convertTo0to1 (mid), 0.5f, 1.0e-6f);
            // The midpoint alone would let through a curve that is symmetrical about the centre,
            // hence a second point off the centre. In a range from 0 to 200 it is 40, which must
            // map to 0.2.
            EXPECT_NEAR (parameter->convertTo0to1 (row.start + (row.end - row.start) * 0.2f), 0.2f, 1.0e-6f);
        }
    }
}

TEST (HostContract, SpaceChoiceListsTheThirtySpacesInTableOrder)
{
    // Both sizes are settled first because the loop indexes the golden names and the choice names
    // with the same counter.
    ASSERT_EQ (vorn::numSpaces, (int) vorn::golden::spaceNames.size());
    ASSERT_EQ (spaceNames.size(), vorn::numSpaces);

    for (int i = 0; i < vorn::numSpaces; ++i)
        EXPECT_EQ (spaceNames[i], vorn::golden::spaceNames[(size_t) i]);

    Processor processor;
    auto* space = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (vorn::parameterIds::space));
    ASSERT_NE (space, nullptr);
    EXPECT_EQ (space->choices, spaceNames);
    EXPECT_EQ (space->getCurrentChoiceName(), "Shallow Cave");
    // Thirty choices have 29 steps between them, so index 3 lies at 3/29, about 0.103, and not at
    // 3/30.
    EXPECT_NEAR (space->convertTo0to1 (3.0f), 3.0f / 29.0f, 1.0e-6f);
    // Called through the base class, where the method is public.
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (space)->getNumSteps(), 30);

    setParameter (processor, vorn::parameterIds::space, 3.0f);
    EXPECT_EQ (space->getCurrentChoiceName(), "Airship Hangar");
}

TEST (HostContract, IdentityMidiProgramsAndTail)
{
    Processor processor;
    EXPECT_EQ (processor.getName(), "Vorn Lo-Fi Convolution Reverb Free Demo");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    // Both calls must have no effect: 5 lies outside the single program, and the new name must not
    // show up when program 0 is asked for its name.
    processor.setCurrentProgram (5);
    processor.changeProgramName (0, "Mine");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());
    EXPECT_EQ (processor.getProgramName (7), juce::String());

    // The longest space, the longest pre-delay and the flutter's depth, at every rate.
    auto longestSpace = 0.0;

    for (int space = 0; space < vorn::numSpaces; ++space)
    {
        // Frame counts can't be compared directly because a response comes with its own recorded
        // rate. Dividing gives seconds: 264600 frames at 44100 Hz last 6 s.
        double recordedRate = 0.0;
        const auto frames = vorn::decodeSpaceResponse (space, &recordedRate).getNumSamples();
        longestSpace = std::max (longestSpace, frames / recordedRate);
    }

    EXPECT_GT (longestSpace, 5.0);

    for (const auto rate : { 22050.0, 44100.0, 96000.0 })
    {
        // Only the rate and block size are set, without a prepareToPlay, so the tail has to be
        // known before preparation. Being in seconds, it must also be the same at all three rates:
        // a longest space of 6 s would give 6.22 s.
        processor.setRateAndBufferSizeDetails (rate, 256);
        EXPECT_NEAR (processor.getTailLengthSeconds(), longestSpace + 0.2 + 0.02, 1e-9);
    }
}

TEST (HostContract, BusLayoutsAcceptMonoOrStereoInIntoStereoOut)
{
    using Set = juce::AudioChannelSet;
    // One row per pairing of main input and output. Only a mono or stereo input into a stereo
    // output is accepted; a disabled input is refused like a surround one.
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        { Set::mono(), Set::stereo(), true },           { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },          { Set::mono(), Set::mono(), false },
        { Set::stereo(), Set::create5point1(), false }, { Set::create5point1(), Set::stereo(), false },
        { Set::quadraphonic(), Set::stereo(), false },  { Set::disabled(), Set::stereo(), false },
    };

    Processor processor;
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // This asks about the layout without applying it, so the rows don't influence one another.
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (HostContract, UnpreparedProcessorStartsNoThreadAndLoadsNothing)
{
    // Taken before construction, so threads already running in the test process are part of the
    // baseline and don't count against the processor.
    const auto before = countThreads();
    {
        // The inner scope destroys the processor before the last count, which would show a thread
        // that outlived it.
        Processor processor;
        EXPECT_EQ (countThreads(), before);
        EXPECT_EQ (processor.getEngine().getResponseInService(), nullptr);
        EXPECT_FALSE (processor.getEngine().isLoading());
        EXPECT_FALSE (processor.getEngine().isPrepared());
    }
    EXPECT_EQ (countThreads(), before);
}
