/*
 * Opens the module's shared library, asks it for its plug-in factory, and creates from that a
 * component and a controller joined through their connection points, with an in-memory stream to
 * carry state in and out. A ConnectedPlugin must be destroyed before the LoadedModule whose
 * factory made it, because the code behind its interface pointers is unmapped with the library.
 * Failures while loading or connecting throw nothing; they show as a null factory or a false
 * isConnected(), which callers check before going on.
 */
#pragma once

// The built VST3 module loaded as hosts load it, through its own entry points and interfaces,
// with no hosting layer of the framework's in between.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vorn::test
{
using namespace Steinberg;

/** A stream over bytes in memory, as hosts hand a saved chunk to a plug-in. */
class MemoryStream final : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> initialBytes)
        : bytes (std::move (initialBytes))
    {}

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }

    // The count is a constant because the stream belongs to whoever declared it, often on the
    // stack: a plug-in's release() must not delete it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Clamped to what is left: with 10 bytes and position 8, a request for 5 copies 2, and a
        // negative request copies none. The subtraction cannot wrap while position stays within
        // bytes.
        const auto count = std::min ((size_t) std::max (numBytes, 0), bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, count);
        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;

        // A short read, even of nothing at the end, still succeeds; only numBytesRead tells the
        // caller.
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Grows only when the write passes the end: in 10 bytes, 3 written at position 4 leave the
        // size at 10, while 3 at position 9 make it 12.
        bytes.resize (std::max (bytes.size(), position + (size_t) numBytes));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += (size_t) numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();

        // Landing exactly on the end is allowed, and a refused seek leaves position where it was.
        if (base + offset < 0 || base + offset > (int64) bytes.size())
            return kInvalidArgument;

        position = (size_t) (base + offset);
        return tell (result);
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        if (result != nullptr)
            *result = (int64) position;

        return kResultOk;
    }

    std::vector<char> bytes;
    size_t position = 0;
};

class LoadedModule
{
public:
    LoadedModule()
    {
        // RTLD_NOW makes an unresolved symbol fail here, as a null handle, and not at some later
        // call.
        handle = dlopen (VORN_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return;

        using EntryFunction = bool (*) (void*);
        // The entry function gets the library handle and must run before the factory is requested.
        if (auto entry = reinterpret_cast<EntryFunction> (dlsym (handle, "ModuleEntry")))
            entered = entry (handle);

        if (auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
    }

    ~LoadedModule()
    {
        // The factory's code lives in the library, so it is released first, then ModuleExit runs,
        // and only then is the library closed.
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();

            dlclose (handle);
        }
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

/** The component and the controller, created from the factory and connected as hosts do. */
class ConnectedPlugin
{
public:
    explicit ConnectedPlugin (IPluginFactory& factory)
    {
        PClassInfo componentInfo, controllerInfo;

        // Relies on the factory listing the component as class 0 and the controller as class 1.
        // The first failure ends construction with both connection points null.
        if (factory.getClassInfo (0, &componentInfo) != kResultOk || factory.getClassInfo (1, &controllerInfo) != kResultOk
            || factory.createInstance (componentInfo.cid, Vst::IComponent::iid, (void**) &component) != kResultOk
            || factory.createInstance (controllerInfo.cid, Vst::IEditController::iid, (void**) &controller) != kResultOk)
            return;

        component->initialize (nullptr);
        controller->initialize (nullptr);

        if (component->queryInterface (Vst::IConnectionPoint::iid, (void**) &componentPoint) == kResultOk
            && controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &controllerPoint) == kResultOk)
        {
            // Each connect() informs one side only, so messages both ways need the pair.
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }

    ~ConnectedPlugin()
    {
        // Undoes construction backwards: the link is cut while both ends are alive, then the
        // points are released, then each object is terminated before its last reference here goes.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }

        for (auto* point : { componentPoint, controllerPoint })
            if (point != nullptr)
                point->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool isConnected() const { return componentPoint != nullptr && controllerPoint != nullptr; }

    // Needs a created controller. One failing query gives an empty list, never a partial one.
    std::vector<Vst::ParameterInfo> parameters() const
    {
        std::vector<Vst::ParameterInfo> infos ((size_t) controller->getParameterCount());

        for (size_t i = 0; i < infos.size(); ++i)
            if (controller->getParameterInfo ((int32) i, infos[i]) != kResultOk)
                return {};

        return infos;
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};
} // namespace vorn::test
