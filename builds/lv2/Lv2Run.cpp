#include "Lv2Run.h"

#include "../../processor/PluginProcessor.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vorn::lv2
{
Lv2Run::Lv2Run (VornLoFiConvolutionReverbAudioProcessor& processorToPlay, const LV2_URID_Map& map)
    : processor (processorToPlay)
{
    lv2_atom_forge_init (&forge, const_cast<LV2_URID_Map*> (&map));
    const auto idOf = [&map] (const std::string& uri) { return map.map (map.handle, uri.c_str()); };

    urids.object = idOf (LV2_ATOM__Object);
    urids.blank = idOf (LV2_ATOM__Blank);
    urids.floatType = idOf (LV2_ATOM__Float);
    urids.doubleType = idOf (LV2_ATOM__Double);
    urids.intType = idOf (LV2_ATOM__Int);
    urids.urid = idOf (LV2_ATOM__URID);
    urids.patchSet = idOf (LV2_PATCH__Set);
    urids.patchGet = idOf (LV2_PATCH__Get);
    urids.patchProperty = idOf (LV2_PATCH__property);
    urids.patchValue = idOf (LV2_PATCH__value);

    // The framework names each parameter by the plug-in's URI and its ID.
    for (size_t row = 0; row < urids.parameters.size(); ++row)
        urids.parameters[row] = idOf (std::string (JucePlugin_LV2URI) + ":" + vorn::parameterTable[row].id);
}

void Lv2Run::connect (uint32_t port, void* data) noexcept
{
    if (port < numPorts)
        ports[port] = data;
}

void Lv2Run::run (uint32_t numFrames) noexcept
{
    const auto* freeWheel = static_cast<const float*> (ports[freeWheeling]);
    processor.setNonRealtime (freeWheel != nullptr && *freeWheel > 0.5f);

    bool getAll = false;
    uint32_t start = 0;

    if (const auto* events = static_cast<const LV2_Atom_Sequence*> (ports[control]))
    {
        LV2_ATOM_SEQUENCE_FOREACH (events, event)
        {
            const auto frame = (uint32_t) std::clamp<int64_t> (event->time.frames, start, numFrames);

            if (frame > start)
            {
                playPiece (start, frame - start);
                start = frame;
            }

            readEvent (*event, getAll);
        }
    }

    if (start < numFrames)
        playPiece (start, numFrames - start);

    const auto everything = (std::uint32_t) ((1u << urids.parameters.size()) - 1);
    const auto changed = processor.takeParametersToReport();
    report (getAll || reportAll ? everything : changed);
    reportAll = false;

    if (auto* latencyOut = static_cast<float*> (ports[latency]))
        *latencyOut = 0.0f;
}

void Lv2Run::readEvent (const LV2_Atom_Event& event, bool& getAll) noexcept
{
    if (event.body.type != urids.object && event.body.type != urids.blank)
        return;

    const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event.body);

    if (object->body.otype == urids.patchGet)
    {
        getAll = true;
        return;
    }

    if (object->body.otype != urids.patchSet)
        return;

    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get (object, urids.patchProperty, &property, urids.patchValue, &value, 0);

    if (property == nullptr || value == nullptr || property->type != urids.urid)
        return;

    const auto key = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
    const auto row = std::find (urids.parameters.begin(), urids.parameters.end(), key) - urids.parameters.begin();

    if (row >= (long) urids.parameters.size())
        return;

    if (value->type == urids.floatType && value->size >= sizeof (float))
        processor.applyHostPlainValue ((int) row, reinterpret_cast<const LV2_Atom_Float*> (value)->body);
    else if (value->type == urids.doubleType && value->size >= sizeof (double))
        processor.applyHostPlainValue ((int) row, (float) reinterpret_cast<const LV2_Atom_Double*> (value)->body);
    else if (value->type == urids.intType && value->size >= sizeof (int32_t))
        processor.applyHostPlainValue ((int) row, (float) reinterpret_cast<const LV2_Atom_Int*> (value)->body);
}

void Lv2Run::playPiece (uint32_t start, uint32_t length) noexcept
{
    float* channels[2] {};

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* out = static_cast<float*> (ports[audioOut1 + (uint32_t) channel]);
        const auto* in = static_cast<const float*> (ports[audioIn1 + (uint32_t) channel]);

        if (out == nullptr)
            return;

        channels[channel] = out + start;

        if (in == nullptr)
            std::fill_n (channels[channel], length, 0.0f);
        else if (in + start != channels[channel])
            std::memmove (channels[channel], in + start, sizeof (float) * length);
    }

    view.setDataToReferTo (channels, 2, (int) length);
    const auto* enable = static_cast<const float*> (ports[enabled]);

    if (processor.isSuspended())
        view.clear();
    else if (enable != nullptr && *enable < 0.5f)
        processor.processBlockBypassed (view, midi);
    else
        processor.processBlock (view, midi);
}

void Lv2Run::report (std::uint32_t rows) noexcept
{
    auto* sequence = static_cast<LV2_Atom_Sequence*> (ports[notify]);

    if (sequence == nullptr)
        return;

    // The host gives the port's capacity in its size; the forge stops at it.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (sequence), sequence->atom.size);
    LV2_Atom_Forge_Frame sequenceFrame;

    if (lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0) == 0)
        return;

    for (size_t row = 0; row < urids.parameters.size(); ++row)
    {
        if ((rows & (1u << row)) == 0)
            continue;

        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objectFrame, 0, urids.patchSet);
        lv2_atom_forge_key (&forge, urids.patchProperty);
        lv2_atom_forge_urid (&forge, urids.parameters[row]);
        lv2_atom_forge_key (&forge, urids.patchValue);
        lv2_atom_forge_float (&forge, processor.getPlainValue ((int) row));
        lv2_atom_forge_pop (&forge, &objectFrame);
    }

    lv2_atom_forge_pop (&forge, &sequenceFrame);
}
} // namespace vorn::lv2
