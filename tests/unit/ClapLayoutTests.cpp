// Our declarations of the CLAP interface against the layout the format's C definition gives
// its structures on 64-bit Linux and Windows: every size, and the offset of every field that
// follows padding or a large member. Written out here, not computed, so a field out of place
// or of the wrong width fails.

#include "builds/clap/ClapInterface.h"

#include <gtest/gtest.h>

#include <cstddef>

using namespace vorn::clap;

namespace
{
// One row of the table below: the text printed on a mismatch, the number the compiler arrives at
// and the number written by hand. Both macros fill a row by position, so swapping the two numbers
// here would still compile but report them the wrong way round.
struct Layout
{
    const char* what;
    std::size_t actual, expected;
};

// The # operator turns the type's name into the label, so VORN_SIZE (Version, 12) becomes Layout {
// "Version", sizeof(Version), 12 }. It has to be a macro, because a function cannot take a type
// and its spelling from one argument.
#define VORN_SIZE(type, bytes) \
    Layout { #type, sizeof(type), bytes }
// Adjacent string literals join, so the row for init in Plugin is labelled "Plugin::init". The
// language guarantees offsetof only for standard-layout types, so the structures must stay free of
// virtual functions.
#define VORN_OFFSET(type, field, bytes) \
    Layout { #type "::" #field, offsetof(type, field), bytes }

// In EventParamValue the header fills bytes 0 to 15 and paramId 16 to 19; the cookie pointer needs
// 8-byte alignment, so it starts at 24 and not at 20. In ParamInfo the 256-byte name runs from 16
// to 272 and the 1024-byte module from there to 1296. Swapping two neighbours of equal width
// leaves a structure's size unchanged, which is why offsets stand beside the sizes.
const Layout layouts[] = {
    VORN_SIZE (Version, 12),
    VORN_SIZE (PluginDescriptor, 88),
    VORN_OFFSET (PluginDescriptor, id, 16),
    VORN_OFFSET (PluginDescriptor, version, 64),
    VORN_OFFSET (PluginDescriptor, features, 80),
    VORN_SIZE (Plugin, 96),
    VORN_OFFSET (Plugin, init, 16),
    VORN_OFFSET (Plugin, process, 72),
    VORN_OFFSET (Plugin, getExtension, 80),
    VORN_OFFSET (Plugin, onMainThread, 88),
    VORN_SIZE (Host, 88),
    VORN_OFFSET (Host, hostData, 16),
    VORN_OFFSET (Host, getExtension, 56),
    VORN_OFFSET (Host, requestCallback, 80),
    VORN_SIZE (PluginFactory, 24),
    VORN_SIZE (PluginEntry, 40),
    VORN_OFFSET (PluginEntry, init, 16),
    VORN_OFFSET (PluginEntry, getFactory, 32),
    VORN_SIZE (EventHeader, 16),
    VORN_OFFSET (EventHeader, time, 4),
    VORN_OFFSET (EventHeader, spaceId, 8),
    VORN_OFFSET (EventHeader, type, 10),
    VORN_OFFSET (EventHeader, flags, 12),
    VORN_SIZE (EventParamValue, 56),
    VORN_OFFSET (EventParamValue, paramId, 16),
    VORN_OFFSET (EventParamValue, cookie, 24),
    VORN_OFFSET (EventParamValue, noteId, 32),
    VORN_OFFSET (EventParamValue, portIndex, 36),
    VORN_OFFSET (EventParamValue, channel, 38),
    VORN_OFFSET (EventParamValue, key, 40),
    VORN_OFFSET (EventParamValue, value, 48),
    VORN_SIZE (EventParamGesture, 20),
    VORN_OFFSET (EventParamGesture, paramId, 16),
    VORN_SIZE (InputEvents, 24),
    VORN_SIZE (OutputEvents, 16),
    VORN_SIZE (AudioBuffer, 32),
    VORN_OFFSET (AudioBuffer, channelCount, 16),
    VORN_OFFSET (AudioBuffer, latency, 20),
    VORN_OFFSET (AudioBuffer, constantMask, 24),
    VORN_SIZE (Process, 64),
    VORN_OFFSET (Process, framesCount, 8),
    VORN_OFFSET (Process, transport, 16),
    VORN_OFFSET (Process, audioInputs, 24),
    VORN_OFFSET (Process, audioOutputs, 32),
    VORN_OFFSET (Process, audioInputsCount, 40),
    VORN_OFFSET (Process, audioOutputsCount, 44),
    VORN_OFFSET (Process, inEvents, 48),
    VORN_OFFSET (Process, outEvents, 56),
    VORN_SIZE (AudioPortInfo, 288),
    VORN_OFFSET (AudioPortInfo, name, 4),
    VORN_OFFSET (AudioPortInfo, flags, 260),
    VORN_OFFSET (AudioPortInfo, channelCount, 264),
    VORN_OFFSET (AudioPortInfo, portType, 272),
    VORN_OFFSET (AudioPortInfo, inPlacePair, 280),
    VORN_SIZE (PluginAudioPorts, 16),
    VORN_SIZE (AudioPortsConfig, 304),
    VORN_OFFSET (AudioPortsConfig, inputPortCount, 260),
    VORN_OFFSET (AudioPortsConfig, hasMainInput, 268),
    VORN_OFFSET (AudioPortsConfig, mainInputChannelCount, 272),
    VORN_OFFSET (AudioPortsConfig, mainInputPortType, 280),
    VORN_OFFSET (AudioPortsConfig, hasMainOutput, 288),
    VORN_OFFSET (AudioPortsConfig, mainOutputChannelCount, 292),
    VORN_OFFSET (AudioPortsConfig, mainOutputPortType, 296),
    VORN_SIZE (PluginAudioPortsConfig, 24),
    VORN_SIZE (ParamInfo, 1320),
    VORN_OFFSET (ParamInfo, flags, 4),
    VORN_OFFSET (ParamInfo, cookie, 8),
    VORN_OFFSET (ParamInfo, name, 16),
    VORN_OFFSET (ParamInfo, module, 272),
    VORN_OFFSET (ParamInfo, minValue, 1296),
    VORN_OFFSET (ParamInfo, maxValue, 1304),
    VORN_OFFSET (ParamInfo, defaultValue, 1312),
    VORN_SIZE (PluginParams, 48),
    VORN_OFFSET (PluginParams, flush, 40),
    VORN_SIZE (HostParams, 24),
    VORN_SIZE (InputStream, 16),
    VORN_SIZE (OutputStream, 16),
    VORN_SIZE (PluginState, 16),
    VORN_SIZE (PluginLatency, 8),
    VORN_SIZE (PluginTail, 8),
    VORN_SIZE (PluginRender, 16),
    VORN_SIZE (HostThreadCheck, 16),
    VORN_SIZE (PluginPosixFdSupport, 8),
    VORN_SIZE (HostPosixFdSupport, 24),
    VORN_SIZE (Window, 16),
    VORN_OFFSET (Window, x11, 8),
    VORN_SIZE (GuiResizeHints, 12),
    VORN_OFFSET (GuiResizeHints, aspectRatioWidth, 4),
    VORN_SIZE (PluginGui, 120),
    VORN_OFFSET (PluginGui, setParent, 80),
    VORN_OFFSET (PluginGui, hide, 112),
};

#undef VORN_SIZE
#undef VORN_OFFSET
} // namespace

TEST (ClapInterface, EveryStructureHasTheFormatsLayout)
{
    // EXPECT rather than ASSERT, so one run lists all the rows that differ. The label is needed
    // because each failure comes from the same source line.
    for (const auto& layout : layouts)
        EXPECT_EQ (layout.actual, layout.expected) << layout.what;
}

// These constants reach the host as bare integers, so the compiler cannot notice a wrong one.
TEST (ClapInterface, EventKindsAndFlagsHaveTheFormatsValues)
{
    EXPECT_EQ (eventParamValue, 5);
    // The gesture kinds do not follow the value event directly: the format uses 6 for parameter
    // modulation.
    EXPECT_EQ (eventParamGestureBegin, 7);
    EXPECT_EQ (eventParamGestureEnd, 8);
    // Zero means failure here, so a process call must return a non-zero status to report success.
    EXPECT_EQ (processError, 0);
    EXPECT_EQ (processContinue, 1);
    EXPECT_EQ (renderOffline, 1);
    // Parameter flags are single bits meant to be combined with a bitwise or: 1 is bit 0, 32 is
    // bit 5 and 65536 is bit 16. The u suffix keeps both sides of the comparison unsigned.
    EXPECT_EQ (paramIsStepped, 1u);
    EXPECT_EQ (paramIsAutomatable, 32u);
    EXPECT_EQ (paramIsEnum, 65536u);
    EXPECT_EQ (paramRescanValues, 1u);
    // All 32 bits set, the largest value an id can hold, so ids counted up from zero stay clear of
    // it.
    EXPECT_EQ (invalidId, 0xffffffffu);
}
