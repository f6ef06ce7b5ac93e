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
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

namespace
{
using Complex = std::complex<double>;
using Spectrum = std::vector<Complex>;

constexpr double rate = 48000.0;
constexpr int loopLength = 1 << 17;
constexpr double pi = 3.14159265358979323846;

/** In-place radix-2 FFT; the size must be a power of two. */
void fft (Spectrum& a, bool inverse)
{
    const auto n = a.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;

        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;

        j ^= bit;

        if (i < j)
            std::swap (a[i], a[j]);
    }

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

    if (inverse)
        for (auto& v : a)
            v /= (double) n;
}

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
        state = state * 1664525u + 1013904223u;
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
        const auto w = noise.next();
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        v = 0.1 * (b0 + b1 + b2 + w * 0.1848);
    }

    return out;
}

/** Eight eighth notes: a kick (a pitch dropping onto kickHz) on the given eighths, snare (a
    190 Hz shell tone plus rattle) on 2 and 4, a closed hat on every eighth. */
std::vector<double> drumLoop (std::vector<int> kicks = { 0, 3, 4 }, double kickGain = 0.65, double kickHz = 55.0, double kickDecay = 0.18)
{
    constexpr int step = loopLength / 8;
    Lcg noise { 2 };
    std::vector<double> out (loopLength, 0.0);

    for (int i = 0; i < 8; ++i)
    {
        const bool kick = std::find (kicks.begin(), kicks.end(), i) != kicks.end(), snare = i == 2 || i == 6;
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

            if (kick)
                v += kickGain * std::exp (-t / kickDecay) * std::sin (2 * pi * (kickHz * t + 90.0 * 0.035 * (1.0 - std::exp (-t / 0.035))));

            if (snare)
                v += 0.7 * std::sin (2 * pi * 190.0 * t) * std::exp (-t / 0.07) + 0.5 * rattle[(size_t) k] * std::exp (-t / 0.05);

            v += 0.38 * (hat[(size_t) k] - (k > 0 ? hat[(size_t) k - 1] : 0.0)) * std::exp (-t / 0.015);
        }
    }

    return out;
}

/** Formant speech: eight syllables, each a vowel on a moving pitch (a band-limited
    sawtooth at the syllable's step of the intonation, rising and falling by a tenth within
    it) through three formant resonators, a hissed consonant after every other one. */
std::vector<double> voiceLoop (double f0, const char* vowels, std::uint32_t seed)
{
    struct Vowel
    {
        char name;
        double formants[3];
    };

    static const Vowel table[] { { 'a', { 730, 1090, 2440 } },
                                 { 'e', { 530, 1840, 2480 } },
                                 { 'i', { 270, 2290, 3010 } },
                                 { 'o', { 570, 840, 2410 } },
                                 { 'u', { 300, 870, 2240 } } };
    static const double intonation[] { 1.0, 1.19, 0.89, 1.12, 0.94, 1.26, 0.84, 1.06 };
    constexpr int step = loopLength / 8;
    const int voiced = (int) (0.7 * step);
    Lcg noise { seed };
    std::vector<double> out (loopLength, 0.0);
    const auto last = (voiced - 1) / rate;

    for (int i = 0; i < 8; ++i)
    {
        std::vector<double> source ((size_t) voiced, 0.0), phase ((size_t) voiced);
        double sum = 0;

        for (int k = 0; k < voiced; ++k)
        {
            sum += f0 * intonation[i] * (1.0 + 0.1 * std::sin (2.0 * pi * (k / rate) / last));
            phase[(size_t) k] = sum / rate;
        }

        for (int h = 1; h <= (int) (4000.0 / (1.4 * f0)); ++h)
            for (int k = 0; k < voiced; ++k)
                source[(size_t) k] += std::sin (2.0 * pi * h * phase[(size_t) k]) / h;

        const auto* vowel = &table[0];

        for (auto& v : table)
            if (v.name == vowels[i])
                vowel = &v;

        const int start = i * step;
        const double gains[] { 1.0, 0.5, 0.25 };

        for (int f = 0; f < 3; ++f)
        {
            // constant 0 dB peak band-pass, bilinear cookbook form
            const auto fc = vowel->formants[f], q = fc / (50.0 + 0.05 * fc);
            const auto w0 = 2.0 * pi * fc / rate, alpha = std::sin (w0) / (2.0 * q), a0 = 1.0 + alpha;
            const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

            for (int k = 0; k < voiced; ++k)
            {
                const auto x0 = source[(size_t) k];
                const auto y0 = b0 * x0 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1, x1 = x0, y2 = y1, y1 = y0;
                const auto envelope = std::pow (std::sin (pi * (k / rate) / last), 2.0);
                out[(size_t) (start + k)] += gains[f] * y0 * envelope;
            }
        }

        const int gap = step - voiced;
        double previous = 0;

        for (int k = 0; k < gap; ++k)
        {
            const auto w = noise.next();

            if (i % 2 == 1)
                out[(size_t) (start + voiced + k)] += 0.3 * (w - previous) * std::pow (std::sin (pi * k / gap), 2.0);

            previous = w;
        }
    }

    return out;
}

struct Programme
{
    const char* name;
    std::vector<double> loop;
};

/** The loops every space is measured with: a figure that held for one signal only would be
    tuned to it. */
const std::vector<Programme>& programmes()
{
    static const std::vector<Programme> all {
        { "pink noise", pinkLoop() },
        { "drum loop", drumLoop() },
        { "kick-heavy drum loop", drumLoop ({ 0, 2, 3, 4, 6 }, 1.0, 45.0, 0.3) },
        { "low voice", voiceLoop (110.0, "aoeiuaoe", 3) },
        { "high voice", voiceLoop (215.0, "ieaouiea", 4) },
    };

    return all;
}

//==============================================================================
// Loudness.

Complex biquadAt (const double (&b)[3], const double (&a)[3], double frequency)
{
    const auto z = std::polar (1.0, -2.0 * pi * frequency / rate);
    return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z);
}

Complex kWeighting (double frequency)
{
    static const double shelfB[3] { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    static const double shelfA[3] { 1.0, -1.69065929318241, 0.73248077421585 };
    static const double highPassB[3] { 1.0, -2.0, 1.0 };
    static const double highPassA[3] { 1.0, -1.99004745483398, 0.99007225036621 };
    return biquadAt (shelfB, shelfA, frequency) * biquadAt (highPassB, highPassA, frequency);
}

/** Integrated loudness (LUFS) of a loop played without end through a response. */
double wetLoudness (const juce::AudioBuffer<float>& response, const Spectrum& loop)
{
    std::vector<double> power (loopLength, 0.0);

    for (int c = 0; c < 2; ++c)
    {
        const auto* h = response.getReadPointer (std::min (c, response.getNumChannels() - 1));
        Spectrum s (loopLength);

        for (int i = 0; i < response.getNumSamples(); ++i)
            s[(size_t) (i % loopLength)] += h[i];

        fft (s, false);

        for (size_t k = 0; k < s.size(); ++k)
        {
            const auto f = (double) std::min (k, s.size() - k) * rate / loopLength;
            const auto weight = k <= s.size() / 2 ? kWeighting (f) : std::conj (kWeighting (f));
            s[k] *= loop[k] * weight;
        }

        fft (s, true);

        for (size_t i = 0; i < power.size(); ++i)
            power[i] += s[i].real() * s[i].real();
    }

    const int block = (int) (0.4 * rate), hop = (int) (0.1 * rate);
    std::vector<double> blocks;

    for (int start = 0; start < loopLength; start += hop)
    {
        double sum = 0;

        for (int i = 0; i < block; ++i)
            sum += power[(size_t) ((start + i) % loopLength)];

        blocks.push_back (sum / block);
    }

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

    return lufs (gatedMean (lufs (gatedMean (-70.0)) - 10.0));
}

const std::vector<juce::AudioBuffer<float>>& responses()
{
    static const auto all = []
    {
        std::vector<juce::AudioBuffer<float>> r;

        for (int i = 0; i < vorn::numSpaces; ++i)
            r.push_back (vorn::ResponseBuilder::build (i, 1.0f, rate));

        return r;
    }();

    return all;
}

/** Wet loudness (LUFS) of every space, by programme name. */
const std::map<std::string, std::vector<double>>& wetLoudnessOfEverySpace()
{
    static const auto all = []
    {
        std::map<std::string, std::vector<double>> table;

        for (auto& programme : programmes())
        {
            const auto loop = spectrumOf (programme.loop, loopLength);

            for (auto& response : responses())
                table[programme.name].push_back (response.getNumChannels() > 0 ? wetLoudness (response, loop) : -1.0e9);
        }

        return table;
    }();

    return all;
}

//==============================================================================
// The late ring of an object.

struct LateRing
{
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

    for (int i = n; i-- > 0;)
        remaining[(size_t) i] = remaining[(size_t) i + 1] + energy[(size_t) i];

    int from = -1, to = -1;

    for (int i = 0; i < n && to < 0; ++i)
    {
        const auto db = 10.0 * std::log10 (std::max (remaining[(size_t) i] / remaining[0], 1.0e-30));

        if (from < 0 && db <= -10.0)
            from = i;

        if (db <= -40.0)
            to = i;
    }

    LateRing ring;

    if (from < 0 || to <= from)
        return ring;

    size_t size = 1;

    while (size < (size_t) (to - from))
        size <<= 1;

    std::vector<double> power (size / 2 + 1, 0.0);

    for (int c = 0; c < response.getNumChannels(); ++c)
    {
        Spectrum s (size);

        for (int i = from; i < to; ++i)
            s[(size_t) (i - from)] = response.getSample (c, i);

        fft (s, false);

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

    return -1;
}
} // namespace

//==============================================================================

TEST (SpaceCharacter, WetLoudnessStaysWithinReachWhenSwitchingSpaces)
{
    // the drums get more: a telephone or a matchbox cannot pass a kick, a steel container
    // booms with it; the kick-heavy loop more again
    const std::map<std::string, double> allowedSpreadLU {
        { "pink noise", 4.5 }, { "drum loop", 9.0 }, { "kick-heavy drum loop", 14.5 }, { "low voice", 7.0 }, { "high voice", 8.0 }
    };
    ASSERT_EQ (allowedSpreadLU.size(), programmes().size());

    for (auto& programme : programmes())
    {
        double quietest = 1.0e9, loudest = -1.0e9;
        int quietestRow = -1, loudestRow = -1;

        for (int i = 0; i < vorn::numSpaces; ++i)
        {
            ASSERT_GT (responses()[(size_t) i].getNumChannels(), 0) << vorn::spaceLibrary[i].name;
            const auto l = wetLoudnessOfEverySpace().at (programme.name)[(size_t) i];

            if (l < quietest)
                quietest = l, quietestRow = i;

            if (l > loudest)
                loudest = l, loudestRow = i;
        }

        EXPECT_LE (loudest - quietest, allowedSpreadLU.at (programme.name))
            << programme.name << ": " << vorn::spaceLibrary[quietestRow].name << " " << quietest << " LUFS, "
            << vorn::spaceLibrary[loudestRow].name << " " << loudest << " LUFS";
    }
}

TEST (SpaceCharacter, ObjectsRingLikeTheirMaterialWithoutBooming)
{
    struct Case
    {
        const char* name;
        bool metalShell;
    };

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
            EXPECT_LE (ring.shareBelow200, 0.30) << o.name << " drones";
        }
    }
}

TEST (SpaceCharacter, StereoReturnsSitInTheCentreWhateverThePlay)
{
    // a reverb return that leans to one side is a defect in a mix; a tonal programme
    // (a kick, a sung pitch) hears single modes, so one signal alone would prove little
    for (int i = 0; i < vorn::numSpaces; ++i)
    {
        const auto& response = responses()[(size_t) i];

        if (response.getNumChannels() != 2)
            continue;

        juce::AudioBuffer<float> left (2, response.getNumSamples()), right (2, response.getNumSamples());
        left.clear(), right.clear();
        left.copyFrom (0, 0, response, 0, 0, response.getNumSamples());
        right.copyFrom (0, 0, response, 1, 0, response.getNumSamples());

        for (auto& p : programmes())
        {
            const auto loop = spectrumOf (p.loop, loopLength);
            EXPECT_LE (std::abs (wetLoudness (left, loop) - wetLoudness (right, loop)), 1.0)
                << vorn::spaceLibrary[i].name << " leans with " << p.name;
        }
    }
}

namespace
{
constexpr double bandCentres[] { 125, 250, 500, 1000, 2000, 4000, 8000 };

/** Amplitude-complementary octave mask (raised-cosine crossovers half an octave wide) of
    the band around centre: the bands the tools measure. */
double octaveMask (double frequency, double centre)
{
    const auto below = [frequency] (double edge)
    {
        const auto x = std::clamp ((std::log2 (std::max (frequency, 1.0e-6)) - std::log2 (edge)) / 0.5, -0.5, 0.5);
        return 0.5 * (1.0 - std::sin (pi * x));
    };

    return below (centre * std::sqrt (2.0)) - below (centre / std::sqrt (2.0));
}

struct BandDecay
{
    double levelAtEnd; // dB against the band's loudest 20 ms, in the 20 ms ending at 95 %
    double levelAgainstWhole; // the same 20 ms against the loudest 20 ms of the whole response
    double t30; // seconds, 0 where the band never falls 35 dB
};

/** Energy of consecutive 20 ms windows. */
std::vector<double> windowEnergies (const std::vector<double>& energy)
{
    const auto window = (size_t) (0.02 * rate);
    std::vector<double> windows;

    for (size_t i = 0; i + window <= energy.size(); i += window)
        windows.push_back (std::accumulate (energy.begin() + (std::ptrdiff_t) i, energy.begin() + (std::ptrdiff_t) (i + window), 0.0));

    return windows;
}

/** A response's spectrum, each channel's, zero-padded to twice its length. */
struct Spectra
{
    size_t frames = 0, size = 1;
    std::vector<Spectrum> channels;

    explicit Spectra (const juce::AudioBuffer<float>& response)
        : frames ((size_t) response.getNumSamples())
    {
        while (size < 2 * frames)
            size <<= 1;

        for (int c = 0; c < response.getNumChannels(); ++c)
        {
            std::vector<double> x (frames);

            for (size_t i = 0; i < frames; ++i)
                x[i] = response.getSample (c, (int) i);

            channels.push_back (spectrumOf (x, size));
        }
    }

    double frequencyOf (size_t k) const { return (double) std::min (k, size - k) * rate / (double) size; }

    /** Energy over time, all channels summed, of the response shaped by a gain per frequency. */
    template <typename Gain>
    std::vector<double> energyThrough (Gain gain) const
    {
        std::vector<double> energy (frames, 0.0);

        for (auto& spectrum : channels)
        {
            auto s = spectrum;

            for (size_t k = 0; k < size; ++k)
                s[k] *= gain (k);

            fft (s, true);

            for (size_t i = 0; i < frames; ++i)
                energy[i] += s[i].real() * s[i].real();
        }

        return energy;
    }

    std::vector<double> octave (double centre) const
    {
        return energyThrough ([this, centre] (size_t k) { return Complex (octaveMask (frequencyOf (k), centre)); });
    }

    /** Through two constant-peak band-pass sections an octave wide around centre, run
        backwards in time (conjugated): their own ringing lies before the response, so a
        band's tail is the sound's own. */
    std::vector<double> reversedOctave (double centre) const
    {
        const auto w0 = 2.0 * pi * centre / rate, alpha = std::sin (w0) / (2.0 * std::sqrt (2.0));
        const double b[3] { alpha / (1.0 + alpha), 0.0, -alpha / (1.0 + alpha) };
        const double a[3] { 1.0, -2.0 * std::cos (w0) / (1.0 + alpha), (1.0 - alpha) / (1.0 + alpha) };

        return energyThrough (
            [&] (size_t k)
            {
                const auto h = biquadAt (b, a, (double) k * rate / (double) size);
                return std::conj (h * h);
            });
    }

    /** Power spectrum, all channels summed, up to half the rate. */
    std::vector<double> power() const
    {
        std::vector<double> p (size / 2 + 1, 0.0);

        for (auto& spectrum : channels)
            for (size_t k = 0; k < p.size(); ++k)
                p[k] += std::norm (spectrum[k]);

        return p;
    }
};

/** Seconds for 60 dB from a least-squares line over the backward-integrated decay curve
    between fromDb and toDb; 0 where it never gets there. */
double decayTime (const std::vector<double>& energy, double fromDb, double toDb)
{
    std::vector<double> remaining (energy.size() + 1, 0.0);

    for (size_t i = energy.size(); i-- > 0;)
        remaining[i] = remaining[i + 1] + energy[i];

    std::vector<double> t, db;

    for (size_t i = 0; i < energy.size(); ++i)
    {
        const auto level = 10.0 * std::log10 (std::max (remaining[i] / remaining[0], 1.0e-30));

        if (level <= toDb)
            break;

        if (level <= fromDb)
            t.push_back ((double) i / rate), db.push_back (level);
    }

    if (t.size() <= 4)
        return 0.0;

    const auto mt = std::accumulate (t.begin(), t.end(), 0.0) / (double) t.size();
    const auto md = std::accumulate (db.begin(), db.end(), 0.0) / (double) db.size();
    double num = 0, den = 0;

    for (size_t i = 0; i < t.size(); ++i)
        num += (t[i] - mt) * (db[i] - md), den += (t[i] - mt) * (t[i] - mt);

    return num < 0 ? -60.0 * den / num : 0.0;
}

std::vector<BandDecay> bandDecays (const juce::AudioBuffer<float>& response)
{
    const Spectra spectra (response);
    const auto whole = windowEnergies (spectra.energyThrough ([] (size_t) { return Complex (1.0); }));
    const auto loudestOfAll = *std::max_element (whole.begin(), whole.end());
    std::vector<BandDecay> out;

    for (auto centre : bandCentres)
    {
        const auto energy = spectra.octave (centre);
        const auto window = (size_t) (0.02 * rate);
        const auto windows = windowEnergies (energy);
        const auto loudest = *std::max_element (windows.begin(), windows.end());
        const auto end = (size_t) (0.95 * (double) spectra.frames) / window - 1;

        out.push_back ({ 10.0 * std::log10 (std::max (windows[end] / loudest, 1.0e-30)),
                         10.0 * std::log10 (std::max (windows[end] / loudestOfAll, 1.0e-30)), decayTime (energy, -5.0, -35.0) });
    }

    return out;
}

/** Each octave's level (filtered backwards) in the 10 ms before the file's end fade (its
    last 20 ms, or its last tenth if shorter) against the band's loudest 10 ms laid back from
    there (dB). */
std::vector<double> levelsBeforeTheEndFade (const juce::AudioBuffer<float>& response)
{
    const Spectra spectra (response);
    const auto n = spectra.frames;
    const auto stop = n - std::max<size_t> (8, std::min ((size_t) (0.02 * rate), n / 10));
    const auto window = (size_t) std::round (0.01 * rate);
    std::vector<double> out;

    for (auto centre : bandCentres)
    {
        const auto energy = spectra.reversedOctave (centre);
        double last = 0, loudest = 0;

        for (size_t end = stop; end >= window; end -= window)
        {
            const auto e = std::accumulate (energy.begin() + (std::ptrdiff_t) (end - window), energy.begin() + (std::ptrdiff_t) end, 0.0);
            last = end == stop ? e : last;
            loudest = std::max (loudest, e);
        }

        out.push_back (10.0 * std::log10 (std::max (last / loudest, 1.0e-30)));
    }

    return out;
}

/** Power spectrum smoothed over a fraction of an octave, in dB, on a grid of 1/48 octave
    from 50 Hz to 16 kHz: (log2 Hz, dB) pairs. */
std::vector<std::pair<double, double>> smoothedDb (const std::vector<double>& power, size_t size, double octaves)
{
    std::vector<std::pair<double, double>> grid;

    for (double lf = std::log2 (50.0); lf < std::log2 (16000.0); lf += 1.0 / 48.0)
    {
        const auto k = std::pow (2.0, lf) * (double) size / rate;
        const auto k0 = (size_t) k;
        const auto frac = k - (double) k0;
        grid.push_back ({ lf, power[k0] * (1.0 - frac) + power[k0 + 1] * frac });
    }

    const auto w = std::max (1, (int) std::round (octaves * 48.0));
    std::vector<std::pair<double, double>> out;

    for (int i = 0; i < (int) grid.size(); ++i)
    {
        double sum = 0;

        for (int j = i - w / 2; j < i - w / 2 + w; ++j)
            sum += j >= 0 && j < (int) grid.size() ? grid[(size_t) j].second : 0.0;

        out.push_back ({ grid[(size_t) i].first, 10.0 * std::log10 (sum / w + 1.0e-30) });
    }

    return out;
}

/** Mean power of the response from lo to hi Hz as pink noise plays it (equal weight per
    octave), in dB. */
double pinkLevel (const std::vector<double>& power, size_t size, double lo, double hi)
{
    double num = 0, den = 0;

    for (size_t k = 1; k < power.size(); ++k)
    {
        const auto f = (double) k * rate / (double) size;

        if (f >= lo && f < hi)
            num += power[k] / f, den += 1.0 / f;
    }

    return 10.0 * std::log10 (num / den);
}

/** The strongest resonance from 150 to 300 Hz: its peak in the 1/24-octave spectrum against
    500 Hz - 2 kHz (dB), and its decay, T20 of the third of an octave around it; that
    filter runs backwards in time so that its own ringing does not lengthen the decay. */
struct LowMode
{
    double hz = 0, peakDb = 0, decay = 0;
};

LowMode lowMode (const juce::AudioBuffer<float>& response)
{
    const Spectra spectra (response);
    const auto power = spectra.power();
    const auto smooth = smoothedDb (power, spectra.size, 1.0 / 24.0);
    LowMode mode { 0.0, -1.0e9, 0.0 };

    for (auto& [lf, db] : smooth)
        if (lf >= std::log2 (150.0) && lf < std::log2 (300.0) && db > mode.peakDb)
            mode.hz = std::pow (2.0, lf), mode.peakDb = db;

    mode.peakDb -= pinkLevel (power, spectra.size, 500.0, 2000.0);

    // two constant-peak band-pass sections a third of an octave wide; conjugated, the
    // filter runs backwards
    const auto q = 1.0 / (std::pow (2.0, 1.0 / 6.0) - std::pow (2.0, -1.0 / 6.0));
    const auto w0 = 2.0 * pi * mode.hz / rate, alpha = std::sin (w0) / (2.0 * q);
    const double b[3] { alpha / (1.0 + alpha), 0.0, -alpha / (1.0 + alpha) };
    const double a[3] { 1.0, -2.0 * std::cos (w0) / (1.0 + alpha), (1.0 - alpha) / (1.0 + alpha) };
    const auto energy = spectra.energyThrough (
        [&] (size_t k)
        {
            const auto h = biquadAt (b, a, (double) k * rate / (double) spectra.size);
            return std::conj (h * h);
        });
    mode.decay = decayTime (energy, -5.0, -25.0);
    return mode;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

/** The largest rise of the 1/6-octave spectrum from 1 to 2 kHz over its median from
    250 Hz to 4 kHz (dB): a can's honk in the voice band. */
double honk (const juce::AudioBuffer<float>& response)
{
    const Spectra spectra (response);
    const auto smooth = smoothedDb (spectra.power(), spectra.size, 1.0 / 6.0);
    std::vector<double> reference;
    double peak = -1.0e9;

    for (auto& [lf, db] : smooth)
    {
        if (lf >= std::log2 (250.0) && lf < std::log2 (4000.0))
            reference.push_back (db);

        if (lf >= std::log2 (1000.0) && lf < std::log2 (2000.0))
            peak = std::max (peak, db);
    }

    return peak - median (reference);
}

} // namespace

TEST (SpaceCharacter, EveryOctaveOfARoomDiesAwayInsideItsFile)
{
    // a low tail that still rings when the file ends stops on a kick instead of fading;
    // halls of stone and concrete keep their bass ratio near 1.0 - 1.4, only small treated
    // rooms hold their bass longer
    const auto firstObject = rowNamed ("Shoe Box Practice Amp"); // the rooms come first
    ASSERT_GT (firstObject, 0);

    for (int i = 0; i < firstObject; ++i)
    {
        const auto bands = bandDecays (responses()[(size_t) i]);

        // in a tiny dead room (a closet) the bass never rose far above silence: it is done
        // once it is inaudible, running the file on for it would only pad it with silence
        const auto mid = 0.5 * (bands[2].t30 + bands[3].t30);

        for (size_t b = 0; b < bands.size(); ++b)
        {
            const auto tiny = mid < 0.3;
            EXPECT_TRUE (bands[b].levelAtEnd <= -55.0 || (tiny && bands[b].levelAgainstWhole <= -65.0))
                << vorn::spaceLibrary[i].name << " at " << bandCentres[b] << " Hz: " << bands[b].levelAtEnd << " dB below its start, "
                << bands[b].levelAgainstWhole << " dB below the loudest";
        }

        if (mid >= 1.0)
        {
            EXPECT_LE ((bands[0].t30 + bands[1].t30) / (2.0 * mid), 1.4) << vorn::spaceLibrary[i].name << " bass ratio";
        }
    }
}

TEST (SpaceCharacter, BigHallsAnnounceTheirSizeWithAGapAndTheContainerBouncesBelowItsDirectSound)
{
    struct Case
    {
        const char* name;
        double from, to; // seconds after the direct sound
        double atMostDb; // loudest sample there against the direct sound's peak
    };

    // the floor bounce, within 3 ms, stays; the container's window is one wall round trip
    const Case cases[] { { "Glacier Cathedral", 0.003, 0.015, -20.0 },  { "Airship Hangar", 0.003, 0.015, -20.0 },
                         { "Empty Grain Silo", 0.003, 0.015, -20.0 },   { "Old Water Reservoir", 0.003, 0.015, -20.0 },
                         { "Abandoned Shipyard", 0.003, 0.015, -20.0 }, { "Cargo Container", 0.003, 0.003 + 2.0 * 2.35 / 343.0, -3.0 } };

    for (auto& c : cases)
    {
        const auto row = rowNamed (c.name);
        ASSERT_GE (row, 0) << c.name;
        const auto& r = responses()[(size_t) row];
        const auto peakAt = [&r] (int from, int to)
        {
            double peak = 0;

            for (int ch = 0; ch < r.getNumChannels(); ++ch)
                for (int i = std::max (0, from); i < std::min (to, r.getNumSamples()); ++i)
                    peak = std::max (peak, (double) std::abs (r.getSample (ch, i)));

            return peak;
        };

        const auto loudest = peakAt (0, r.getNumSamples());
        int onset = 0;

        while (peakAt (onset, onset + 1) <= 0.1 * loudest)
            ++onset;

        const auto direct = peakAt (onset - 12, onset + 13); // within 0.25 ms
        const auto early = peakAt (onset + (int) (c.from * rate), onset + (int) (c.to * rate));
        EXPECT_LE (20.0 * std::log10 (early / direct), c.atMostDb) << c.name;
    }

    // and the container's tail carries some bass: a steel box booms
    const auto container = lateRing (responses()[(size_t) rowNamed ("Cargo Container")]);
    EXPECT_GE (container.shareBelow150, 0.03);
}

TEST (SpaceCharacter, EveryOctaveOfEverySpaceDiesAwayBeforeTheEndFade)
{
    // the fade is only there to land on zero: a band it cuts while it still rings stops
    // audibly on a transient, however faint it is against the other bands
    for (int i = 0; i < vorn::numSpaces; ++i)
    {
        const auto levels = levelsBeforeTheEndFade (responses()[(size_t) i]);

        for (size_t b = 0; b < levels.size(); ++b)
            EXPECT_LE (levels[b], -60.0) << vorn::spaceLibrary[i].name << " at " << bandCentres[b] << " Hz";
    }
}

TEST (SpaceCharacter, SmallSpacesKeepTheirVoicing)
{
    // what makes each of them sound like the thing it is, and not a booming or ringing
    // imitation: the tin rings high and briefly, the bucket is hollow without a hum, the
    // small rooms and boxes lose their bass as fast as their mids, the matchbox rings only
    // where a 5 cm box can, the telephone honks in the voice band
    const auto bandT30 = [] (double centre)
    {
        return [centre] (const juce::AudioBuffer<float>& r)
        {
            const auto bands = bandDecays (r);
            return bands[(size_t) (std::find (std::begin (bandCentres), std::end (bandCentres), centre) - std::begin (bandCentres))].t30;
        };
    };
    const auto broadbandT30 = [] (const juce::AudioBuffer<float>& r)
    { return decayTime (Spectra (r).energyThrough ([] (size_t) { return Complex (1.0); }), -5.0, -35.0); };
    const auto voiceAgainstMedian = [] (const char* voice)
    {
        return [voice] (const juce::AudioBuffer<float>& r)
        {
            const auto& all = wetLoudnessOfEverySpace().at (voice);
            const auto row = (size_t) (&r - &responses()[0]);
            return all[row] - median (all);
        };
    };
    const auto longestRingingOctave = [] (const juce::AudioBuffer<float>& r)
    {
        const auto bands = bandDecays (r);
        size_t longest = 0;

        for (size_t b = 0; b < bands.size(); ++b)
            longest = bands[b].t30 > bands[longest].t30 ? b : longest;

        return bandCentres[longest];
    };
    const auto lowEnd = [] (const juce::AudioBuffer<float>& r)
    {
        const Spectra s (r);
        const auto p = s.power();
        return pinkLevel (p, s.size, 40.0, 160.0) - pinkLevel (p, s.size, 500.0, 2000.0);
    };
    const auto modePeak = [] (const juce::AudioBuffer<float>& r) { return lowMode (r).peakDb; };
    const auto modeDecay = [] (const juce::AudioBuffer<float>& r) { return lowMode (r).decay; };
    const auto modeQ = [] (const juce::AudioBuffer<float>& r)
    {
        const auto m = lowMode (r);
        return pi * m.hz * m.decay / 6.9078;
    };

    struct Case
    {
        const char* space;
        const char* measure;
        std::function<double (const juce::AudioBuffer<float>&)> value;
        double atLeast, atMost;
    };

    const Case cases[] {
        { "Altoids Tin", "T30 2 kHz (s)", bandT30 (2000), 0.0, 0.5 },
        { "Altoids Tin", "T30 4 kHz (s)", bandT30 (4000), 0.0, 0.5 },
        { "Altoids Tin", "T30 8 kHz (s)", bandT30 (8000), 0.0, 0.5 },
        { "Altoids Tin", "broadband T30 (s)", broadbandT30, 0.31, 0.56 },
        { "Plastic Bucket", "150-300 Hz mode against 500 Hz - 2 kHz (dB)", modePeak, -1.0e9, 8.0 },
        { "Plastic Bucket", "its decay (s)", modeDecay, 0.0, 0.20 },
        { "Plastic Bucket", "its Q", modeQ, 0.0, 20.0 },
        { "Plastic Bucket", "broadband T30 (s)", broadbandT30, 0.15, 0.27 },
        { "Plastic Bucket", "low voice against the median space (LU)", voiceAgainstMedian ("low voice"), -3.0, 3.0 },
        { "Plastic Bucket", "high voice against the median space (LU)", voiceAgainstMedian ("high voice"), -3.0, 3.0 },
        { "Shoe Box Practice Amp", "T30 125 Hz (s)", bandT30 (125), 0.0, 0.16 },
        { "Shoe Box Practice Amp", "T30 250 Hz (s)", bandT30 (250), 0.0, 0.16 },
        { "Cardboard Box Fort", "pink noise at 40-160 Hz against 500 Hz - 2 kHz (dB)", lowEnd, -3.0, 3.0 },
        { "Carpeted Closet", "T30 125 Hz (s)", bandT30 (125), 0.0, 0.21 },
        { "Carpeted Closet", "T30 250 Hz (s)", bandT30 (250), 0.0, 0.21 },
        { "Matchbox Chamber", "longest-ringing octave (Hz)", longestRingingOctave, 2000.0, 1.0e9 },
        { "Matchbox Chamber", "T30 500 Hz (s)", bandT30 (500), 0.0, 0.08 },
        { "Tin Can Telephone", "1-2 kHz honk over 250 Hz - 4 kHz (dB)", honk, 6.0, 10.0 },
    };

    for (auto& c : cases)
    {
        const auto row = rowNamed (c.space);
        ASSERT_GE (row, 0) << c.space;
        const auto v = c.value (responses()[(size_t) row]);
        EXPECT_GE (v, c.atLeast) << c.space << ", " << c.measure;
        EXPECT_LE (v, c.atMost) << c.space << ", " << c.measure;
    }
}
