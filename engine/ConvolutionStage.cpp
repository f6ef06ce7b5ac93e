#include "ConvolutionStage.h"
#include "DesiredSpace.h"
#include "ResponseBuilder.h"

#include <cmath>

namespace vorn
{
ConvolutionStage::ConvolutionStage() = default;

ConvolutionStage::~ConvolutionStage() { release(); }

ConvolutionLayout ConvolutionStage::layoutFor (double sampleRate, int maximumBlockSize)
{
    ConvolutionLayout layout;
    layout.numChannels = 2;
    layout.headSize = ConvolutionLayout::headSizeFor (maximumBlockSize);
    layout.sampleRate = sampleRate;

    // The resampled response may run a sample past the exact ratio.
    layout.maxLength = (int) std::ceil (ResponseBuilder::longestResponseSeconds() * sampleRate) + 1;
    return layout;
}

void ConvolutionStage::prepare (const ConvolutionLayout& layout, int maximumBlockSize)
{
    release();
    convolution.prepare (layout);
    fadeLength = juce::jmax (1, (int) std::lround (crossfadeSeconds * layout.sampleRate));

    for (auto& output : voiceOutput)
        output.setSize (layout.numChannels, juce::jmax (1, maximumBlockSize));
}

void ConvolutionStage::release()
{
    for (int v = 0; v < PartitionedConvolution::numVoices; ++v)
    {
        convolution.setResponse (v, nullptr);
        delete std::exchange (voices[(size_t) v], nullptr);
    }

    currentVoice = 0;
    switching.store (false);
    delete deliveryIn (mailbox.exchange (0));
    collectRetired();
}

void ConvolutionStage::post (std::shared_ptr<const ConvolutionResponse> response, std::uint32_t ticket, bool immediate)
{
    if (response == nullptr)
        return;

    collectRetired();
    auto delivery = std::make_unique<Delivery> (Delivery { std::move (response), ticket, immediate });
    std::unique_ptr<Delivery> replaced;

    {
        const std::scoped_lock lock (postLock);

        // A build that was overtaken by a later change while it ran, or one built twice (by the
        // loader's thread and by an offline block, or by a restore).
        if (lastPostedTicket.has_value()
            && (DesiredSpace::isOlder (ticket, *lastPostedTicket) || (ticket == *lastPostedTicket && ! immediate)))
            return;

        lastPostedTicket = ticket;
        replaced.reset (deliveryIn (mailbox.exchange (wordFor (delivery.release()))));
    }
}

void ConvolutionStage::collectRetired()
{
    if (retired.isEmpty())
        return;

    const std::scoped_lock lock (collectLock);
    retired.clear();
}

void ConvolutionStage::retire (Delivery* delivery) noexcept
{
    // serveMailbox takes a delivery only with room for everything it may retire.
    if (delivery != nullptr && ! retired.push (delivery))
        jassertfalse;
}

void ConvolutionStage::serveMailbox() noexcept
{
    const auto fading = voices[(size_t) (1 - currentVoice)] != nullptr;
    const auto word = mailbox.load();

    if (word == 0 || (fading && ! isUrgent (word)) || retired.freeSpace() < 2)
        return;

    auto* delivered = deliveryIn (mailbox.exchange (0));

    if (delivered == nullptr)
        return;

    if (! (delivered->response->getLayout() == convolution.getLayout()))
    {
        retire (delivered);
        return;
    }

    const auto incoming = 1 - currentVoice;
    const auto catchUp = nonRealtime ? CatchUp::Pace::atOnce : CatchUp::Pace::spread;

    if (delivered->immediate || voices[(size_t) currentVoice] == nullptr)
    {
        // Each response leaves the convolution before it is retired, as in finishFade. In real
        // time a restore while audio plays catches up like any switch: its head plays at once,
        // its longer partitions are whole again once the voice's ring is clear of the old
        // response's and they have caught up.
        convolution.setResponse (incoming, nullptr);
        retire (std::exchange (voices[(size_t) incoming], nullptr));
        auto* replaced = std::exchange (voices[(size_t) currentVoice], delivered);
        convolution.setResponse (currentVoice, delivered->response.get(), catchUp);
        retire (replaced);
        switching.store (false);
        return;
    }

    if (fading)
    {
        // The word read was urgent, but a post that is not replaced it before the exchange: put
        // it back to wait for the fade, unless something newer is already waiting.
        std::uintptr_t expected = 0;

        if (! mailbox.compare_exchange_strong (expected, wordFor (delivered)))
            retire (delivered);

        return;
    }

    voices[(size_t) incoming] = delivered;
    convolution.setResponse (incoming, delivered->response.get(), catchUp);
    fadeStart = convolution.exactFrom (incoming);
    switching.store (true);
}

void ConvolutionStage::finishFade() noexcept
{
    const auto outgoing = currentVoice;
    currentVoice = 1 - currentVoice;
    convolution.setResponse (outgoing, nullptr);
    retire (std::exchange (voices[(size_t) outgoing], nullptr));
    switching.store (false);
}

void ConvolutionStage::process (float* const* channels, int numSamples) noexcept
{
    serveMailbox();

    const auto numChannels = getLayout().numChannels;
    float* outputs[PartitionedConvolution::numVoices][2] = {};

    for (int v = 0; v < PartitionedConvolution::numVoices; ++v)
        for (int channel = 0; channel < numChannels; ++channel)
            outputs[v][channel] = voiceOutput[v].getWritePointer (channel);

    float* const* voicePointers[] = { outputs[0], outputs[1] };
    const auto blockStart = convolution.getPosition();
    convolution.process (channels, voicePointers, numSamples);

    const auto* current = outputs[currentVoice];
    const auto* incoming = outputs[1 - currentVoice];

    if (voices[(size_t) (1 - currentVoice)] == nullptr)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            std::copy_n (current[channel], numSamples, channels[channel]);

        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // Raised cosine: its slope is zero at both ends, so the fade adds no edge of its own.
        const auto progress = juce::jlimit (0.0, 1.0, (double) (blockStart + i - fadeStart) / (double) fadeLength);
        const auto gain = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * progress));

        for (int channel = 0; channel < numChannels; ++channel)
            channels[channel][i] = current[channel][i] + gain * (incoming[channel][i] - current[channel][i]);
    }

    if (blockStart + numSamples >= fadeStart + fadeLength)
        finishFade();
}

void ConvolutionStage::reset() noexcept
{
    convolution.reset();

    // A fade in progress would now start from silence in both voices: finish it at once.
    if (voices[(size_t) (1 - currentVoice)] != nullptr)
        finishFade();
}
} // namespace vorn
