// A minimal VST3 host that drives a plug-in module through its entry points and the SDK's
// interfaces only, the way a DAW does, and prints what it finds. The same source builds for
// Linux and for Windows, so one run of each (the Windows one under wine) can be compared.
//
//   Vst3ProbeHost classes <module>      factory and class information
//   Vst3ProbeHost version <module>      the module's version resource (Windows)
//   Vst3ProbeHost render <module> <state in, or -> <audio out> <state out>
//   Vst3ProbeHost editor <module> <image out>   the editor drawn in a window, as PPM (Windows)
//
// `render` restores the state, plays a fixed two-second stereo phrase in 512-sample blocks at
// 48 kHz, and writes the output as raw little-endian float32 frames and the state it then saves.

#include "ProbePhrase.h"
#include "WindowCapture.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace Steinberg;
using Steinberg::Vst::IComponent;
using Steinberg::Vst::IEditController;

namespace
{
// Ends the process with status 1, so callers carry on without an else branch: the result they
// tested is good from there on. std::exit does not unwind the stack, so after a failure no
// destructor of a local runs: a loaded module is neither told to exit nor unloaded, and a plug-in
// instance is not taken down.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "Vst3ProbeHost: %s\n", message.c_str());
    std::exit (1);
}

//==============================================================================
/** The loaded module: its platform entry and exit calls around the factory. */
class Module
{
public:
    // Loads the module, runs its platform entry function and only then asks for the factory. A
    // missing entry function counts as a failure here, whereas the destructor calls the exit
    // function only if it finds one.
    explicit Module (const std::string& path)
    {
#if defined(_WIN32)
        handle = LoadLibraryA (path.c_str());

        if (handle == nullptr)
            fail ("cannot load " + path);

        if (auto* initDll = reinterpret_cast<bool (*)()> (symbol ("InitDll")); initDll == nullptr || ! initDll())
            fail ("InitDll is missing or failed");
#else
        // RTLD_NOW resolves every symbol at load time, so a module with an unmet dependency fails
        // here with a dlerror text instead of in the middle of a render. RTLD_LOCAL keeps its
        // symbols out of later lookups by other libraries.
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            fail ("cannot load " + path + ": " + dlerror());

        if (auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (symbol ("ModuleEntry"));
            moduleEntry == nullptr || ! moduleEntry (handle))
            fail ("ModuleEntry is missing or failed");
#endif

        auto* getFactory = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (symbol ("GetPluginFactory"));

        // The assignment inside the condition runs only once the symbol is known to exist. The
        // pointer it stores is a reference this object owns until its destructor.
        if (getFactory == nullptr || (factory = getFactory()) == nullptr)
            fail ("GetPluginFactory is missing or returned nothing");
    }

    ~Module()
    {
        // The order matters: the factory's code lives in the module, so it is released before the
        // exit call, and the library is unloaded last. Everything made from the factory must be
        // gone by then, which is why main declares the Module outside the functions that create
        // instances.
        factory->release();

#if defined(_WIN32)
        if (auto* exitDll = reinterpret_cast<bool (*)()> (symbol ("ExitDll")))
            exitDll();

        FreeLibrary (handle);
#else
        if (auto* moduleExit = reinterpret_cast<bool (*)()> (symbol ("ModuleExit")))
            moduleExit();

        dlclose (handle);
#endif
    }

    // Hands out the factory without adding a reference, so the result is good only while this
    // Module lives, and callers must not release it.
    IPluginFactory& getFactory() const { return *factory; }

private:
    void* symbol (const char* name) const
    {
#if defined(_WIN32)
        return reinterpret_cast<void*> (GetProcAddress (handle, name));
#else
        return dlsym (handle, name);
#endif
    }

#if defined(_WIN32)
    HMODULE handle = nullptr;
#else
    void* handle = nullptr;
#endif
    IPluginFactory* factory = nullptr;
};

//==============================================================================
/** A growable in-memory stream, as hosts use for a plug-in's state. */
class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> initialData)
        : data (std::move (initialData))
    {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Answers for the two interfaces it implements. Any other request gets a null pointer
        // along with the error code, so a plug-in that probes for an optional stream interface
        // sees a plain refusal.
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IBStream::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // Lives on the stack of the call that uses it.
    uint32 PLUGIN_API addRef() override { return 1; }
    // The constant count means a release by the plug-in never deletes the stream. In return, the
    // plug-in must not keep the pointer beyond the call it was passed to.
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamps the request to what is left: with 100 bytes stored and the position at 90, a
        // request for 32 copies 10, and the next one copies 0. Both return kResultOk, so the end
        // of the data shows only in numBytesRead. A negative request also becomes 0.
        const auto count = std::max<int64> (0, std::min<int64> (numBytes, (int64) data.size() - position));
        std::memcpy (buffer, data.data() + position, (size_t) count);
        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;

        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;

        // Grows the buffer only when the write reaches past its end: with 10 bytes stored and the
        // position at 8, writing 4 resizes it to 12. A write that stays inside overwrites in place
        // and keeps what follows, so a plug-in can seek back and fill in a header. Bytes skipped
        // by an earlier seek past the end become zeros.
        if ((size_t) (position + numBytes) > data.size())
            data.resize ((size_t) (position + numBytes));

        std::memcpy (data.data() + position, buffer, (size_t) numBytes);
        position += numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set and current counts from the end, so with 10 bytes stored an
        // offset of -4 from there gives position 6.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) data.size();

        // A target before the start is refused and leaves the position as it was. One past the end
        // is accepted, and the buffer grows only if a write follows.
        if (base + pos < 0)
            return kInvalidArgument;

        position = base + pos;

        if (result != nullptr)
            *result = position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;

        *pos = position;
        return kResultOk;
    }

    const std::vector<char>& getData() const { return data; }

private:
    std::vector<char> data;
    // One position serves read, write, seek and tell alike, so a stream that has been read to its
    // end must be rewound or replaced before it is read again.
    int64 position = 0;
};

// Binary mode keeps Windows from translating line ends inside the state. An empty file gives an
// empty vector, not a failure; only a file that cannot be opened ends the run.
std::vector<char> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);

    if (! in)
        fail ("cannot read " + path);

    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Replaces whatever the file held before. Binary mode matters here as well: on Windows, text mode
// would insert a byte before each 0x0A in the audio, the state or the picture.
void writeFile (const std::string& path, const void* bytes, size_t size)
{
    std::ofstream out (path, std::ios::binary);
    out.write (static_cast<const char*> (bytes), (std::streamsize) size);

    if (! out)
        fail ("cannot write " + path);
}

std::string hex (const TUID id)
{
    std::string text;
    // Room for the longest piece: a space, two digits and the terminating null. The sixteen pieces
    // make 47 characters in all, as the first one has no space.
    char byte[4];

    for (int i = 0; i < 16; ++i)
    {
        // The cast through unsigned char stops sign extension: where char is signed, a byte of
        // 0xAB would otherwise print as FFFFFFAB and be cut off by the buffer.
        std::snprintf (byte, sizeof (byte), i == 0 ? "%02X" : " %02X", (unsigned) (unsigned char) id[i]);
        text += byte;
    }

    return text;
}

// Returns a reference the caller must release, or null when the object is null or does not offer
// the interface. Callers test for null rather than look at a result code.
template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
}

//==============================================================================
int listClasses (Module& module)
{
    auto& factory = module.getFactory();

    PFactoryInfo info {};
    factory.getFactoryInfo (&info);
    std::printf ("factory.vendor: %s\nfactory.url: %s\nfactory.email: %s\nfactory.flags: %d\n", info.vendor, info.url, info.email,
                 (int) info.flags);

    // The second factory interface is an optional extension, so it may be null. The per-class
    // vendor, version and SDK lines are then left out, while the basic ones still appear.
    auto* factory2 = queryFrom<IPluginFactory2> (&factory);
    const auto numClasses = factory.countClasses();
    std::printf ("classes: %d\n", (int) numClasses);

    for (int32 i = 0; i < numClasses; ++i)
    {
        PClassInfo classInfo {};
        factory.getClassInfo (i, &classInfo);
        std::printf ("class%d.cid: %s\nclass%d.category: %s\nclass%d.name: %s\n", (int) i, hex (classInfo.cid).c_str(), (int) i,
                     classInfo.category, (int) i, classInfo.name);

        PClassInfo2 classInfo2 {};

        if (factory2 != nullptr && factory2->getClassInfo2 (i, &classInfo2) == kResultOk)
            std::printf ("class%d.vendor: %s\nclass%d.version: %s\nclass%d.sdkVersion: %s\nclass%d.subCategories: %s\n", (int) i,
                         classInfo2.vendor, (int) i, classInfo2.version, (int) i, classInfo2.sdkVersion, (int) i, classInfo2.subCategories);
    }

    if (factory2 != nullptr)
        factory2->release();

    return 0;
}

// Reads the resource from the file through the system's version functions, without making a
// Module, so none of the plug-in's own entry points are called.
int printVersionResource (const std::string& path)
{
#if defined(_WIN32)
    DWORD ignored = 0;
    const auto size = GetFileVersionInfoSizeA (path.c_str(), &ignored);

    if (size == 0)
        fail ("the module has no version resource");

    std::vector<char> block (size);

    if (! GetFileVersionInfoA (path.c_str(), 0, size, block.data()))
        fail ("cannot read the version resource");

    // VerQueryValueA sets this to point into block, as it does for the strings below, so block has
    // to outlive the printing.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;

    if (! VerQueryValueA (block.data(), "\\", reinterpret_cast<void**> (&fixed), &length) || fixed == nullptr)
        fail ("the version resource has no fixed part");

    // Each version is four 16-bit numbers packed in two 32-bit words, high half first: 0x00010002
    // and 0x00030004 print as 1.2.3.4.
    std::printf ("FixedFileVersion: %u.%u.%u.%u\nFixedProductVersion: %u.%u.%u.%u\n", (unsigned) HIWORD (fixed->dwFileVersionMS),
                 (unsigned) LOWORD (fixed->dwFileVersionMS), (unsigned) HIWORD (fixed->dwFileVersionLS),
                 (unsigned) LOWORD (fixed->dwFileVersionLS), (unsigned) HIWORD (fixed->dwProductVersionMS),
                 (unsigned) LOWORD (fixed->dwProductVersionMS), (unsigned) HIWORD (fixed->dwProductVersionLS),
                 (unsigned) LOWORD (fixed->dwProductVersionLS));

    for (const char* name : { "CompanyName", "FileDescription", "FileVersion", "LegalCopyright", "ProductName", "ProductVersion" })
    {
        char* value = nullptr;
        const auto query = std::string ("\\StringFileInfo\\040904B0\\") + name;

        // A string that is absent from this table is skipped without failing, so it shows in a
        // comparison as a missing line.
        if (VerQueryValueA (block.data(), query.c_str(), reinterpret_cast<void**> (&value), &length) && value != nullptr)
            std::printf ("%s: %s\n", name, value);
    }

    return 0;
#else
    (void) path;
    fail ("version resources exist only in Windows modules");
#endif
}

//==============================================================================
/** One instance of the plug-in as a host makes it: component and controller created,
    initialised and connected, and taken down again in the reverse order. */
struct PluginInstance
{
    explicit PluginInstance (IPluginFactory& factory)
    {
        // Walks the classes until one of the audio effect category yields a component. A class
        // that gives none leaves the pointer null, and the search goes on.
        for (int32 i = 0; i < factory.countClasses() && component == nullptr; ++i)
        {
            PClassInfo info {};
            factory.getClassInfo (i, &info);

            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                factory.createInstance (info.cid, IComponent::iid, reinterpret_cast<void**> (&component));
        }

        // The null context means the plug-in gets no host interface to query, so it has to
        // initialise without one.
        if (component == nullptr || component->initialize (nullptr) != kResultOk)
            fail ("cannot create and initialise the audio component");

        TUID controllerId;

        // The component names the controller's class, and the same factory makes it. The tests run
        // left to right, so the controller is touched only after its creation succeeded.
        if (component->getControllerClassId (controllerId) != kResultOk
            || factory.createInstance (controllerId, IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultOk
            || controller == nullptr || controller->initialize (nullptr) != kResultOk)
            fail ("cannot create and initialise the edit controller");

        // Hosts connect the two halves; this is also where the framework hands the processor over.
        componentConnection = queryFrom<Vst::IConnectionPoint> (component);
        controllerConnection = queryFrom<Vst::IConnectionPoint> (controller);

        // Both halves must offer a connection point. The destructor relies on this and uses the
        // two pointers without testing them.
        if (componentConnection == nullptr || controllerConnection == nullptr)
            fail ("the component and controller cannot be connected");

        // Each side is told about the other, since a connection point knows only the peer it was
        // handed. The destructor undoes both calls while both objects are still alive.
        componentConnection->connect (controllerConnection);
        controllerConnection->connect (componentConnection);
    }

    ~PluginInstance()
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
        componentConnection->release();
        controllerConnection->release();
        // Each half is terminated before its last reference is given up. The controller goes
        // first, as it was made second.
        controller->terminate();
        controller->release();
        component->terminate();
        component->release();
    }

    void restoreState (const std::string& file)
    {
        MemoryStream forComponent (readFile (file));

        if (component->setState (&forComponent) != kResultOk)
            fail ("the component refused the state");

        // A fresh stream, because the component has already moved the first one's position. The
        // controller gets the same bytes, so its parameter values can follow the component's.
        MemoryStream forController (readFile (file));
        controller->setComponentState (&forController);
    }

    IComponent* component = nullptr;
    IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;
};

int render (Module& module, const std::string& stateIn, const std::string& audioOut, const std::string& stateOut)
{
    PluginInstance instance (module.getFactory());
    auto* component = instance.component;

    if (stateIn != "-")
        instance.restoreState (stateIn);

    // The same component object seen through its processing interface. This extra reference is
    // released at the end of the function, before the instance's destructor releases the component
    // itself.
    auto* processor = queryFrom<Vst::IAudioProcessor> (component);

    if (processor == nullptr)
        fail ("the component has no audio processor");

    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };

    // VST3 wants the bus layout and the processing setup settled while the component is inactive,
    // so both come before setActive. The setup also promises that no block will exceed blockSize
    // samples.
    if (processor->setBusArrangements (&stereo, 1, &stereo, 1) != kResultOk || processor->setupProcessing (setup) != kResultOk)
        fail ("the processor refused stereo at 48 kHz");

    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    component->setActive (true);
    // Processing starts after activation and stops before deactivation, as the two calls after the
    // loop mirror.
    processor->setProcessing (true);

    std::vector<float> inputs[2], outputs[2];
    std::vector<float> rendered;
    rendered.reserve ((size_t) (numBlocks * blockSize * 2));

    // The braces hold pointers to the first vector of each array, not copies, so the resize
    // reaches the real buffers. Their storage must not move after the pointers below are taken.
    for (auto* channels : { inputs, outputs })
        for (int c = 0; c < 2; ++c)
            channels[c].resize (blockSize);

    float* inputPointers[] = { inputs[0].data(), inputs[1].data() };
    float* outputPointers[] = { outputs[0].data(), outputs[1].data() };

    Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers32 = inputPointers;
    outputBus.channelBuffers32 = outputPointers;

    // Only audio is filled in here: no parameter changes, events or process context. What is heard
    // therefore depends on the phrase and on the state restored beforehand.
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;

    for (int block = 0; block < numBlocks; ++block)
    {
        // The frame number runs on across blocks, so the phrase has no seams. Frame 24000 is the
        // last one of the burst and falls in block 46, which covers 23552 to 24063; all later
        // input is silence, and the output there is the plug-in's tail.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                inputs[c][(size_t) i] = phrase (c, block * blockSize + i);

        if (processor->process (data) != kResultOk)
            fail ("process failed");

        // Interleaves left and right frame by frame. The 188 blocks give 96256 frames, or 192512
        // floats, which is exactly what was reserved.
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                rendered.push_back (outputs[c][(size_t) i]);
    }

    processor->setProcessing (false);
    component->setActive (false);

    writeFile (audioOut, rendered.data(), rendered.size() * sizeof (float));

    // Saved after playing, so the file also shows whether a state survives being restored, used
    // and written again.
    MemoryStream saved;

    if (component->getState (&saved) != kResultOk)
        fail ("the component could not save its state");

    writeFile (stateOut, saved.getData().data(), saved.getData().size());
    processor->release();
    return 0;
}
#if defined(_WIN32)
/** Opens the editor in a window of its own, lets it draw, and writes what the screen shows
    there as a binary PPM. */
int snapshotEditor (Module& module, const std::string& imageOut)
{
    PluginInstance instance (module.getFactory());
    // The view belongs to this function until its release below. It comes from the controller, so
    // the instance must outlive it.
    auto* view = instance.controller->createView (Vst::ViewType::kEditor);

    if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeHWND) != kResultTrue)
        fail ("the controller offers no editor for a Windows window");

    // The size is asked for before attaching, because the host window has to be made to fit the
    // editor.
    ViewRect rect;
    view->getSize (&rect);
    const auto width = rect.getWidth(), height = rect.getHeight();
    std::printf ("editor: %d x %d\n", (int) width, (int) height);

    auto* window = makeHostWindow ("Vst3ProbeHostWindow", width, height);

    if (window == nullptr || view->attached (window, kPlatformTypeHWND) != kResultOk)
        fail ("the editor could not be attached to a window");

    // The editor paints and runs its timers through window messages, so without this loop the
    // capture could find an empty window. The three seconds also give it time to finish its first
    // drawing.
    pumpMessages (3000);
    // This copies from the screen and not from the window's own surface, so the window has to be
    // still open and uncovered.
    const auto ppm = captureWindow (window, width, height);
    writeFile (imageOut, ppm.data(), ppm.size());

    // The view leaves its parent window before it is released, and the window goes last, so the
    // editor never sits in a destroyed parent.
    view->removed();
    view->release();
    DestroyWindow (window);
    return 0;
}
#endif
} // namespace

int main (int argc, char** argv)
{
    // Drops the program name, so args[0] is the mode. Each mode matches only with its exact number
    // of arguments; anything else falls through to the usage text.
    const std::vector<std::string> args (argv + 1, argv + argc);

    if (args.size() == 2 && args[0] == "classes")
    {
        Module module (args[1]);
        return listClasses (module);
    }

    if (args.size() == 2 && args[0] == "version")
        return printVersionResource (args[1]);

#if defined(_WIN32)
    if (args.size() == 3 && args[0] == "editor")
    {
        Module module (args[1]);
        return snapshotEditor (module, args[2]);
    }
#endif

    if (args.size() == 5 && args[0] == "render")
    {
        Module module (args[1]);
        return render (module, args[2], args[3], args[4]);
    }

    std::fprintf (stderr, "usage: Vst3ProbeHost classes <module> | version <module> | render <module> <state in|-> <audio out> <state out>"
                          " | editor <module> <image out>\n");
    // Status 2 marks a wrong command line, apart from the 1 that fail gives. Outside Windows the
    // editor mode ends here too, as its branch is not built.
    return 2;
}
