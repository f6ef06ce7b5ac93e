/*
 * Turns the parameter table into JUCE parameters row by row, so the table's order becomes the
 * order hosts see.
 */
#include "PluginProcessor.h"
#include "ParameterTable.h"

#include "../engine/SpaceLibrary.h"

// An end of 29 needs exactly 30 spaces; adding or removing one without changing the row stops the
// build.
static_assert (vorn::findParameter (vorn::parameterIds::space)->end == (float) (vorn::numSpaces - 1),
               "the space choice spans the space table");

juce::AudioProcessorValueTreeState::ParameterLayout VornLoFiConvolutionReverbAudioProcessor::createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& row : vorn::parameterTable)
    {
        const juce::ParameterID id { row.id, 1 };

        // A choice takes its default as an index, hence the cast.
        if (vorn::isChoice (row))
            parameters.push_back (std::make_unique<juce::AudioParameterChoice> (id, row.name, spaceNames, (int) row.defaultValue));
        else
            parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
                id, row.name, juce::NormalisableRange<float> (row.start, row.end), row.defaultValue));
    }

    return { parameters.begin(), parameters.end() };
}
