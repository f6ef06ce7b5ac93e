#include "DryPhrase.h"

#include <cmath>
#include <vector>

namespace vorn
{
namespace
{
constexpr double phraseSeconds = 3.0;
constexpr float peakLevel = 0.5f;

struct Note
{
    double startSeconds;
    double frequency;
};

// A string: a burst of noise circulating in a delay line one period long, averaged and
// damped on every pass, which leaves a decaying, darkening tone at that pitch.
void addPluck (juce::AudioBuffer<float>& phrase, double sampleRate, const Note& note, juce::Random& random)
{
    constexpr double ringSeconds = 1.2;
    constexpr double fadeSeconds = 0.02;
    constexpr float damping = 0.996f;

    std::vector<float> line ((size_t) juce::jmax (2, juce::roundToInt (sampleRate / note.frequency)));

    for (auto& sample : line)
        sample = random.nextFloat() * 2.0f - 1.0f;

    const auto start = juce::roundToInt (note.startSeconds * sampleRate);
    const auto end = juce::jmin (phrase.getNumSamples(), start + juce::roundToInt (ringSeconds * sampleRate));
    const auto fadeLength = (float) juce::jmax (1, juce::roundToInt (fadeSeconds * sampleRate));
    auto* samples = phrase.getWritePointer (0);
    size_t position = 0;

    for (int i = start; i < end; ++i)
    {
        const auto next = (position + 1) % line.size();
        const auto current = line[position];
        // A short fade at the end, so the cut does not click.
        samples[i] += current * juce::jmin (1.0f, (float) (end - i) / fadeLength);
        line[position] = damping * 0.5f * (current + line[next]);
        position = next;
    }
}

// A drum: a sine swept down from 160 Hz to 45 Hz under a fast decay, with a click of noise.
void addDrum (juce::AudioBuffer<float>& phrase, double sampleRate, double startSeconds, juce::Random& random)
{
    constexpr double lengthSeconds = 1.0;
    constexpr double startHz = 160.0, endHz = 45.0, sweepSeconds = 0.08, bodySeconds = 0.18, clickSeconds = 0.0015;

    const auto start = juce::roundToInt (startSeconds * sampleRate);
    const auto end = juce::jmin (phrase.getNumSamples(), start + juce::roundToInt (lengthSeconds * sampleRate));
    auto* samples = phrase.getWritePointer (0);
    double phase = 0.0;

    for (int i = start; i < end; ++i)
    {
        const auto t = (double) (i - start) / sampleRate;
        phase += juce::MathConstants<double>::twoPi * (endHz + (startHz - endHz) * std::exp (-t / sweepSeconds)) / sampleRate;
        const auto body = std::sin (phase) * std::exp (-t / bodySeconds);
        const auto click = (random.nextDouble() * 2.0 - 1.0) * std::exp (-t / clickSeconds);
        samples[i] += (float) (1.5 * body + 0.6 * click);
    }
}
} // namespace

juce::AudioBuffer<float> makeDryPhrase (double sampleRate)
{
    juce::AudioBuffer<float> phrase (1, juce::roundToInt (phraseSeconds * sampleRate));
    phrase.clear();

    // A fixed seed: the same phrase on every run.
    juce::Random random (0x566f726e);

    const Note notes[] = { { 0.0, 220.0 }, { 0.35, 277.18 }, { 0.7, 329.63 }, { 1.05, 440.0 }, { 1.5, 329.63 } };

    for (const auto& note : notes)
        addPluck (phrase, sampleRate, note, random);

    addDrum (phrase, sampleRate, 2.0, random);

    const auto peak = phrase.getMagnitude (0, phrase.getNumSamples());

    if (peak > 0.0f)
        phrase.applyGain (peakLevel / peak);

    return phrase;
}
} // namespace vorn
