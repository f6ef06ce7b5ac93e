// SPDX-License-Identifier: GPL-3.0-or-later
// Vorn Lo-Fi Convolution Reverb - the spaces as a library: switching between them keeps
// the wet level within reach, and the metal objects ring bright instead of booming. Measured
// on the responses exactly as the convolution plays them (vorn::ResponseBuilder), at 48 kHz.
//
// The test signals are the ones tools/measure_spaces.py uses: loops of 2^17 samples (pink
// noise; a kick / snare / hat pattern) played without end, so the wet signal is the loop
// convolved circularly with the response folded onto the loop's length. Loudness is
// BS.1770: K-weighting, 400 ms blocks every 100 ms, absolute and relative gates.

#include "engine/ResponseBuilder.h"
#include "engine/SpaceLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace
{
using Complex = std::complex<double>;
using Spectrum = std::vector<Complex>;

// At this rate the loop lasts about 2.73 s and its spectrum has a bin every 0.366 Hz. The
// weighting filter's coefficients hold for 48 kHz only, so the rate cannot be changed alone.
constexpr double rate = 48000.0;
constexpr int loopLength = 1 << 17;
constexpr double pi = 3.14159265358979323846;

/** In-place radix-2 FFT; the size must be a power of two. */
void fft (Spectrum& a, bool inverse)
{
    const auto n = a.size();

    // Puts the samples in bit-reversed order, with j counting in reverse by carrying from the top
    // bit down. For n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j keeps a pair
    // from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (a[i], a[j]);
    }

    // Joins neighbouring transforms of half the length into one of length len, in place, until a
    // single one spans the whole array.
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto angle = (inverse ? 2.0 : -2.0) * pi / (double) len;
        const Complex step (std::cos (angle), std::sin (angle));

        for (size_t i = 0; i < n; i += len)
        {
            Complex w (1.0);

            for (size_t k = 0; k < len / 2; ++k, w *= step)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }

    // Only the inverse is scaled, so a forward and an inverse transform together return the input.
    if (inverse)
        for (auto& v : a)
            v /= (double) n;
}

// Input shorter than size is padded with zeros and longer input is cut. The size must be a power
// of two, as fft requires.
Spectrum spectrumOf (const std::vector<double>& x, size_t size)
{
    Spectrum s (size);
    std::copy (x.begin(), x.begin() + (std::ptrdiff_t) std::min (x.size(), size), s.begin());
    fft (s, false);
    return s;
}

//==============================================================================
// The test signals.

struct Lcg
{
    std::uint32_t state;

    double next()
    {
        // The unsigned 32-bit state wraps around by design. A fixed seed therefore gives the same
        // signal in each run.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits are mapped to -1 up to just below 1. Seed 1 gives state 1015568748,
        // then 3967065 after the shift, and a value of about -0.527.
        return (double) (state >> 8) / 8388608.0 - 1.0;
    }
};

std::vector<double> pinkLoop()
{
    Lcg noise { 1 };
    double b0 = 0, b1 = 0, b2 = 0;
    std::vector<double> out (loopLength);

    for (auto& v : out)
    {
        // Three one-pole low-passes with staggered corners, plus some of the white noise itself,
        // add up to a slope close to pink.
        const auto w = noise.next();
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        v = 0.1 * (b0 + b1 + b2 + w * 0.1848);
    }

    return out;
}

std::vector<double> drumLoop()
{
    // 16384 samples, about 0.34 s for each of the eight steps.
    constexpr int step = loopLength / 8;
    Lcg noise { 2 };
    std::vector<double> out (loopLength, 0.0);

    for (int i = 0; i < 8; ++i)
    {
        const bool kick = i == 0 || i == 3 || i == 4, snare = i == 2 || i == 6;
        // The noise is drawn for the whole step before mixing, the rattle ahead of the hat. Both
        // take from one generator, so another order would give another signal.
        std::vector<double> rattle (step, 0.0), hat (step);

        if (snare)
            for (auto& v : rattle)
                v = noise.next();

        for (auto& v : hat)
            v = noise.next();

        for (int k = 0; k < step; ++k)
        {
            const auto t = k / rate;
            auto& v = out[(size_t) (i * step + k)];

            // The sine's argument is the integral of a falling pitch, 55 + 90 * exp (-t / 0.035)
            // Hz: it starts at 145 Hz and settles at 55 Hz without a jump in phase.
            if (kick)
                v += 0.65 * std::exp (-t / 0.18) * std::sin (2 * pi * (55.0 * t + 90.0 * 0.035 * (1.0 - std::exp (-t / 0.035))));

            if (snare)
                v += 0.7 * std::sin (2 * pi * 190.0 * t) * std::exp (-t / 0.07) + 0.5 * rattle[(size_t) k] * std::exp (-t / 0.05);

            // The difference between neighbouring noise samples favours the treble, which makes
            // the hat bright.
            v += 0.38 * (hat[(size_t) k] - (k > 0 ? hat[(size_t) k - 1] : 0.0)) * std::exp (-t / 0.015);
        }
    }

    return out;
}

//==============================================================================
// Loudness.

Complex biquadAt (const double (&b)[3], const double (&a)[3], double frequency)
{
    // This is z to the power of -1, a delay of one sample, so the polynomials take the
    // coefficients in their usual order.
    const auto z = std::polar (1.0, -2.0 * pi * frequency / rate);
    return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z);
}

Complex kWeighting (double frequency)
{
    static const double shelfB[3] { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    static const double shelfA[3] { 1.0, -1.69065929318241, 0.73248077421585 };
    static const double highPassB[3] { 1.0, -2.0, 1.0 };
    static const double highPassA[3] { 1.0, -1.99004745483398, 0.99007225036621 };
    // Filters in series multiply. The high-pass numerator is 1 - 2 + 1 = 0 at 0 Hz, so a constant
    // offset adds nothing to the loudness.
    return biquadAt (shelfB, shelfA, frequency) * biquadAt (highPassB, highPassA, frequency);
}

/** Integrated loudness (LUFS) of a loop played without end through a response. */
double wetLoudness (const juce::AudioBuffer<float>& response, const Spectrum& loop)
{
    std::vector<double> power (loopLength, 0.0);

    for (int c = 0; c < 2; ++c)
    {
        // A response with one channel serves both sides. One with no channels would give index -1,
        // so callers must rule that out first.
        const auto* h = response.getReadPointer (std::min (c, response.getNumChannels() - 1));
        Spectrum s (loopLength);

        // Under an endless loop, a tail longer than the loop overlaps its own beginning: sample
        // 131072 is added to sample 0.
        for (int i = 0; i < response.getNumSamples(); ++i)
            s[(size_t) (i % loopLength)] += h[i];

        fft (s, false);

        for (size_t k = 0; k < s.size(); ++k)
        {
            // Bins above the middle stand for negative frequencies; the last one is -0.366 Hz.
            // They take the conjugate weight, which keeps the spectrum symmetric and the inverse
            // transform real.
            const auto f = (double) std::min (k, s.size() - k) * rate / loopLength;
            const auto weight = k <= s.size() / 2 ? kWeighting (f) : std::conj (kWeighting (f));
            s[k] *= loop[k] * weight;
        }

        fft (s, true);

        // The two channels are added as power with equal weight, as BS.1770 does for left and
        // right.
        for (size_t i = 0; i < power.size(); ++i)
            power[i] += s[i].real() * s[i].real();
    }

    const int block = (int) (0.4 * rate), hop = (int) (0.1 * rate);
    std::vector<double> blocks;

    // Blocks that run past the end continue at the start of the loop, so all 28 of them are full
    // length.
    for (int start = 0; start < loopLength; start += hop)
    {
        double sum = 0;

        for (int i = 0; i < block; ++i)
            sum += power[(size_t) ((start + i) % loopLength)];

        blocks.push_back (sum / block);
    }

    // The floor keeps the logarithm finite when the power is zero.
    const auto lufs = [] (double z) { return -0.691 + 10.0 * std::log10 (std::max (z, 1.0e-30)); };
    const auto gatedMean = [&] (double gate)
    {
        double sum = 0;
        int count = 0;

        for (auto z : blocks)
            if (lufs (z) > gate)
                sum += z, ++count;

        return count > 0 ? sum / count : 0.0;
    };

    // The inner mean takes the blocks above -70 LUFS, and the outer one those above a gate 10 LU
    // below that result: -20 LUFS sets it at -30. If no block clears -70, the gate falls to about
    // -311 and lets all of them through.
    return lufs (gatedMean (lufs (gatedMean (-70.0)) - 10.0));
}

const std::vector<juce::AudioBuffer<float>>& responses()
{
    // Built once on first use and shared by both tests. The index is the row in spaceLibrary,
    // which the lookups below rely on.
    static const auto all = []
    {
        std::vector<juce::AudioBuffer<float>> r;

        for (int i = 0; i < vorn::numSpaces; ++i)
            r.push_back (vorn::ResponseBuilder::build (i, 1.0f, rate));

        return r;
    }();

    return all;
}

//==============================================================================
// The late ring of an object.

struct LateRing
{
    // The zeros also mean that no late ring was found; callers check the centroid for it.
    double centroid = 0, shareBelow150 = 0, shareBelow200 = 0;
};

/** Spectrum of the part of the response where its backward-integrated decay runs from
    -10 to -40 dB. */
LateRing lateRing (const juce::AudioBuffer<float>& response)
{
    const auto n = response.getNumSamples();
    std::vector<double> energy ((size_t) n, 0.0);

    for (int c = 0; c < response.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
            energy[(size_t) i] += (double) response.getSample (c, i) * response.getSample (c, i);

    std::vector<double> remaining ((size_t) n + 1, 0.0);

    // Summed from the end, remaining[i] is the energy still to come from sample i on. It cannot
    // rise with i, so each threshold is crossed once.
    for (int i = n; i-- > 0;)
        remaining[(size_t) i] = remaining[(size_t) i + 1] + energy[(size_t) i];

    int from = -1, to = -1;

    for (int i = 0; i < n && to < 0; ++i)
    {
        const auto db = 10.0 * std::log10 (std::max (remaining[(size_t) i] / remaining[0], 1.0e-30));

        // At -10 dB a tenth of the energy is still to come, at -40 dB a ten-thousandth. The range
        // between leaves out both the attack and the faint end.
        if (from < 0 && db <= -10.0)
            from = i;

        if (db <= -40.0)
            to = i;
    }

    LateRing ring;

    // A response that misses a threshold, or passes both at the same sample, has no range to
    // analyse.
    if (from < 0 || to <= from)
        return ring;

    size_t size = 1;

    // Rounds up to the power of two that fft needs, for example 30000 samples to 32768; the rest
    // stays zero.
    while (size < (size_t) (to - from))
        size <<= 1;

    std::vector<double> power (size / 2 + 1, 0.0);

    for (int c = 0; c < response.getNumChannels(); ++c)
    {
        Spectrum s (size);

        for (int i = from; i < to; ++i)
            s[(size_t) (i - from)] = response.getSample (c, i);

        fft (s, false);

        // Power is added per channel instead of mixing the samples first, so channels in opposite
        // phase do not cancel.
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += std::norm (s[k]);
    }

    double total = 0, moment = 0, below150 = 0, below200 = 0;

    for (size_t k = 0; k < power.size(); ++k)
    {
        const auto f = (double) k * rate / (double) size;
        total += power[k];
        moment += f * power[k];
        below150 += f < 150.0 ? power[k] : 0.0;
        below200 += f < 200.0 ? power[k] : 0.0;
    }

    // The mean frequency weighted by power: equal power at 100 Hz and 1900 Hz gives a centroid of
    // 1000 Hz and a share below 150 Hz of 0.5.
    ring.centroid = moment / total;
    ring.shareBelow150 = below150 / total;
    ring.shareBelow200 = below200 / total;
    return ring;
}

int rowNamed (const std::string& name)
{
    for (int i = 0; i < vorn::numSpaces; ++i)
        if (name == vorn::spaceLibrary[i].name)
            return i;

    // Tells the caller that no row has this name; it must be checked before use as an index.
    return -1;
}
} // namespace

//==============================================================================

TEST (SpaceCharacter, WetLoudnessStaysWithinReachWhenSwitchingSpaces)
{
    struct Case
    {
        const char* signal;
        std::vector<double> loop;
        double allowedSpreadLU; // the drum loop gets more: a telephone cannot pass a kick
    };

    const Case cases[] { { "pink noise", pinkLoop(), 6.0 }, { "drum loop", drumLoop(), 10.0 } };

    for (auto& c : cases)
    {
        // Transformed once per signal, as the same spectrum is multiplied with all the responses.
        const auto loop = spectrumOf (c.loop, loopLength);
        // Starting values beyond any level that occurs, so the first space sets both ends.
        double quietest = 1.0e9, loudest = -1.0e9;
        int quietestRow = -1, loudestRow = -1;

        for (int i = 0; i < vorn::numSpaces; ++i)
        {
            // Has to come before wetLoudness, which reads a channel without checking that there is
            // one.
            ASSERT_GT (responses()[(size_t) i].getNumChannels(), 0) << vorn::spaceLibrary[i].name;
            const auto l = wetLoudness (responses()[(size_t) i], loop);

            if (l < quietest)
                quietest = l, quietestRow = i;

            if (l > loudest)
                loudest = l, loudestRow = i;
        }

        EXPECT_LE (loudest - quietest, c.allowedSpreadLU) << c.signal << ": " << vorn::spaceLibrary[quietestRow].name << " " << quietest
                                                          << " LUFS, " << vorn::spaceLibrary[loudestRow].name << " " << loudest << " LUFS";
    }
}

TEST (SpaceCharacter, ObjectsRingLikeTheirMaterialWithoutBooming)
{
    struct Case
    {
        const char* name;
        bool metalShell;
    };

    // The names must match the library's exactly, or the row lookup fails the test.
    const Case objects[] {
        { "Shoe Box Practice Amp", false }, { "Coffee Can Echo", true },  { "Metal Lunch Pail", true },
        { "Plastic Bucket", false },        { "Ceramic Pitcher", false }, { "Glass Vase", false },
        { "Tin Can Telephone", true },      { "Altoids Tin", true },      { "Matchbox Chamber", false },
    };

    for (auto& o : objects)
    {
        const auto row = rowNamed (o.name);
        ASSERT_GE (row, 0) << o.name;
        const auto ring = lateRing (responses()[(size_t) row]);
        ASSERT_GT (ring.centroid, 0.0) << o.name;

        EXPECT_LE (ring.shareBelow150, 0.40) << o.name << " booms";

        if (o.metalShell)
        {
            EXPECT_GE (ring.centroid, 1000.0) << o.name << " rings dull";
            // The share below 200 Hz includes the one below 150 Hz, so this also holds metal to
            // 0.30 there, tighter than the 0.40 allowed to the other objects.
            EXPECT_LE (ring.shareBelow200, 0.30) << o.name << " drones";
        }
    }
}
