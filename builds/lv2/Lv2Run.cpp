/*
 * Plays one LV2 cycle as audio pieces cut at the control events, then writes the values owed to
 * the host on the notify port. run walks the control sequence, calling playPiece up to an event's
 * frame and readEvent at it, so a change reaches the processor between two pieces. report then
 * works through toReport, a mask with one bit per parameter row, and hands back the bits still
 * owed. The methods share the port pointers that connect stored, and each port is tested for null
 * where it is used.
 */
#include "Lv2Run.h"

#include "../../processor/PluginProcessor.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vorn::lv2
{
// The URIs are mapped once here, so a cycle only compares integers and has no need of the host's
// map, which is not kept.
Lv2Run::Lv2Run (VornLoFiConvolutionReverbAudioProcessor& processorToPlay, const LV2_URID_Map& map)
    : processor (processorToPlay)
{
    lv2_atom_forge_init (&forge, const_cast<LV2_URID_Map*> (&map));
    const auto idOf = [&map] (const std::string& uri) { return map.map (map.handle, uri.c_str()); };

    urids.sequence = idOf (LV2_ATOM__Sequence);
    urids.beatTime = idOf (LV2_ATOM__beatTime);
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

// Port numbers come from the host, so those past the known ports are ignored. A pointer may be
// replaced between cycles; run reads it afresh.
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

    if (const auto* events = static_cast<const LV2_Atom_Sequence*> (ports[control]);
        events != nullptr && events->atom.type == urids.sequence && events->body.unit != urids.beatTime)
    {
        // Only whole events inside the sequence's own size are read.
        const auto* end = reinterpret_cast<const uint8_t*> (&events->body) + events->atom.size;

        LV2_ATOM_SEQUENCE_FOREACH (events, event)
        {
            const auto* body = reinterpret_cast<const uint8_t*> (&event->body);

            // The header is checked before the size inside it is read. A cut-off event ends the
            // walk, since the next event's place is worked out from this one's size; the rest of
            // the cycle still plays below.
            if (body + sizeof (LV2_Atom) > end || body + sizeof (LV2_Atom) + event->body.size > end)
                break;

            // Keeps start from moving back or past the cycle: an event stamped before start
            // applies at start, one past the end after the last sample. With 256 frames and events
            // at 64, 64 and 200, the pieces are 0 to 64, 64 to 200 and 200 to 256, and both events
            // at 64 are applied before the second piece.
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

    // One bit per row, so 5 parameters would give 31. The shift needs fewer than 32 rows.
    const auto everything = (std::uint32_t) ((1u << urids.parameters.size()) - 1);
    toReport |= processor.takeParametersToReport() | (getAll ? everything : 0);
    // Done after the pieces, so the values sent include this cycle's events. Rows that did not fit
    // stay set for the next cycle.
    toReport = report (toReport);

    if (auto* latencyOut = static_cast<float*> (ports[latency]))
        *latencyOut = 0.0f;
}

void Lv2Run::readEvent (const LV2_Atom_Event& event, bool& getAll) noexcept
{
    if ((event.body.type != urids.object && event.body.type != urids.blank) || event.body.size < sizeof (LV2_Atom_Object_Body))
        return;

    const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event.body);

    if (object->body.otype == urids.patchGet)
    {
        getAll = true;
        return;
    }

    if (object->body.otype != urids.patchSet)
        return;

    // The object's properties are walked by hand, each checked to lie inside the object.
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    const auto* end = reinterpret_cast<const uint8_t*> (&object->body) + object->atom.size;

    for (auto* item = lv2_atom_object_begin (&object->body); ! lv2_atom_object_is_end (&object->body, object->atom.size, item);
         item = lv2_atom_object_next (item))
    {
        const auto* itemBytes = reinterpret_cast<const uint8_t*> (item);

        // A property that overruns the object drops the whole event, even if both parts were
        // already found. The fixed part is tested first because the value's size lies within it.
        if (itemBytes + sizeof (LV2_Atom_Property_Body) > end || itemBytes + sizeof (LV2_Atom_Property_Body) + item->value.size > end)
            return;

        if (item->key == urids.patchProperty)
            property = &item->value;
        else if (item->key == urids.patchValue)
            value = &item->value;
    }

    if (property == nullptr || value == nullptr || property->type != urids.urid || property->size < sizeof (LV2_URID))
        return;

    const auto key = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
    // An unknown key finds end(), which makes row equal to size() and is turned away below.
    const auto row = std::find (urids.parameters.begin(), urids.parameters.end(), key) - urids.parameters.begin();

    if (row >= (long) urids.parameters.size())
        return;

    // A value of another type, or one too short for its type, leaves the parameter as it is.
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

    // With either output unconnected the piece is skipped entirely, so the processor does not
    // advance for it.
    if (ports[audioOut1] == nullptr || ports[audioOut2] == nullptr)
        return;

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* out = static_cast<float*> (ports[audioOut1 + (uint32_t) channel]);
        const auto* in = static_cast<const float*> (ports[audioIn1 + (uint32_t) channel]);
        channels[channel] = out + start;

        // The processor works in place, so the input is first brought into the output buffer. A
        // host may pass one buffer as both, which needs no copy; a missing input plays as silence.
        if (in == nullptr)
            std::fill_n (channels[channel], length, 0.0f);
        else if (in + start != channels[channel])
            std::memmove (channels[channel], in + start, sizeof (float) * length);
    }

    // The view points at the host's own output at this piece's offset, so what the processor
    // writes lands there directly. An unconnected enabled port counts as on.
    view.setDataToReferTo (channels, 2, (int) length);
    const auto* enable = static_cast<const float*> (ports[enabled]);

    if (processor.isSuspended())
        view.clear();
    else if (enable != nullptr && *enable < 0.5f)
        processor.processBlockBypassed (view, midi);
    else
        processor.processBlock (view, midi);
}

std::uint32_t Lv2Run::report (std::uint32_t rows) noexcept
{
    auto* sequence = static_cast<LV2_Atom_Sequence*> (ports[notify]);

    if (sequence == nullptr)
        return rows;

    // The host gives the port's capacity in its size. A value is written only with room for
    // its whole event; what does not fit waits for the next cycle.
    const auto capacity = sequence->atom.size;
    // The capacity had to be read first: the sequence head written next overlays the same memory,
    // size included.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (sequence), capacity);
    LV2_Atom_Forge_Frame sequenceFrame;

    if (lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0) == 0)
        return rows;

    // This comes to 16 + 8 + 32 + 8 + 8 = 72 bytes, each 4 being padding to 8-byte alignment.
    // After the 16-byte sequence head, a capacity of 160 holds two events (16 + 72 + 72), and a
    // third row keeps its bit.
    constexpr uint32_t eventSize = sizeof (LV2_Atom_Event) + sizeof (LV2_Atom_Object_Body) + 2 * sizeof (LV2_Atom_Property_Body)
                                   + sizeof (LV2_URID) + 4 + sizeof (float) + 4;

    for (size_t row = 0; row < urids.parameters.size(); ++row)
    {
        if ((rows & (1u << row)) == 0 || forge.offset + eventSize > capacity)
            continue;

        LV2_Atom_Forge_Frame objectFrame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &objectFrame, 0, urids.patchSet);
        lv2_atom_forge_key (&forge, urids.patchProperty);
        lv2_atom_forge_urid (&forge, urids.parameters[row]);
        lv2_atom_forge_key (&forge, urids.patchValue);
        lv2_atom_forge_float (&forge, processor.getPlainValue ((int) row));
        lv2_atom_forge_pop (&forge, &objectFrame);
        // Cleared only once the event is written, so the returned mask is what is still owed.
        rows &= ~(1u << row);
    }

    lv2_atom_forge_pop (&forge, &sequenceFrame);
    return rows;
}
} // namespace vorn::lv2
