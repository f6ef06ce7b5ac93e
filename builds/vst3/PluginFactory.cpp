// The module's factory as hosts see it: the framework's factory (component and controller)
// followed by a compatibility class, which tells hosts that this plug-in replaces no earlier
// plug-in. The framework's own factory function is renamed at build time and wrapped here,
// and so are its controller, to describe the space choice as a list of names, and its
// component, to check a restored state's private trailer before the framework reads it.

#include "StateTrailer.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;

// The framework's own entry point under its build-time name. The reference it returns passes to
// PluginFactory, which gives it back in its destructor.
extern "C" IPluginFactory* PLUGIN_API frameworkGetPluginFactory();

namespace
{
/** The host-side query of which earlier classes a plug-in replaces. Newer hosts look for a
    factory class of this category when a module carries no module information file. */
class IPluginCompatibility : public FUnknown
{
public:
    // Writes the compatibility list as JSON text into a stream that the caller owns.
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;

    static const FUID iid;
};

// The first macro fixes the four words of the interface id and the second defines the static iid
// member from them, so they stay in this order.
DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
DEF_CLASS_IID (IPluginCompatibility)

constexpr uint32 classIdPrefix = 0xABCDEF01;
// The second word is the only part in which the three class ids differ. The component and
// controller words have to equal the ones the framework registers: createInstance compares against
// them, and an id that fails to match goes to the framework and comes back unwrapped.
constexpr uint32 componentWord = 0x9182FAEB;
constexpr uint32 controllerWord = 0x1234ABCD;
constexpr uint32 compatibilityWord = 0xC0DEF00D;
constexpr const char* compatibilityCategory = "Plugin Compatibility Class";

// Comparisons and class infos use this binary form. classIdText spells the same four words in the
// same order, so a change to one belongs in the other as well.
FUID makeClassId (uint32 secondWord) { return FUID (classIdPrefix, secondWord, JucePlugin_ManufacturerCode, JucePlugin_PluginCode); }

// Spells a class id as 32 upper-case hex digits without separators, so the component's begins
// ABCDEF019182FAEB.
std::string classIdText (uint32 secondWord)
{
    // Four words of eight digits each, plus the terminating null, make 33.
    char text[33] {};
    std::snprintf (text, sizeof (text), "%08X%08X%08X%08X", (unsigned) classIdPrefix, (unsigned) secondWord,
                   (unsigned) JucePlugin_ManufacturerCode, (unsigned) JucePlugin_PluginCode);
    return text;
}

/** An object of ours that hosts hold by reference count: it goes with the last release. */
template <typename Interface>
class RefCounted : public Interface
{
public:
    // Virtual because release() deletes through this base class, and the wrappers let go of the
    // framework's object in their destructors.
    virtual ~RefCounted() = default;

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    // The new count is kept in a local, since the member is gone once the object deletes itself.
    // The decrement is atomic, so just one caller can see it reach zero.
    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

private:
    // Starts at one, owned by whoever called new. The factory methods rely on this: queryInterface
    // raises the count to two for the host and their own release leaves one. If queryInterface
    // finds nothing, that same release destroys the object.
    std::atomic<uint32> refCount { 1 };
};

class PluginCompatibility final : public RefCounted<IPluginCompatibility>
{
public:
    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        // On a match the macro adds a reference, stores the pointer and returns from the function,
        // so the lines below it run only for ids that did not match.
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, IPluginCompatibility)
        QUERY_INTERFACE (queriedIid, obj, IPluginCompatibility::iid, IPluginCompatibility)
        *obj = nullptr;
        return kNoInterface;
    }

    // The processor declares no earlier classes, so the component replaces nothing.
    tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        // Gives [{"New":"ABCDEF019182FAEB...","Old":[]}], where the id has to be the component's,
        // not that of this class.
        const auto json = "[{\"New\":\"" + classIdText (componentWord) + "\",\"Old\":[]}]";
        int32 written = 0;

        // The stream takes a non-const pointer even for writing, hence the cast. A short write
        // counts as a failure, because half a JSON text is of no use to the host.
        if (stream->write (const_cast<char*> (json.data()), (int32) json.size(), &written) != kResultOk || written != (int32) json.size())
            return kResultFalse;

        return kResultTrue;
    }
};

// Single source for all three forms of class info: getClassInfo takes four of its fields,
// getClassInfo2 copies it whole and getClassInfoUnicode widens it.
PClassInfo2 compatibilityClassInfo()
{
    return PClassInfo2 (makeClassId (compatibilityWord).toTUID(), PClassInfo::kManyInstances, compatibilityCategory, JucePlugin_Name, 0, "",
                        JucePlugin_Manufacturer, JucePlugin_VersionString, kVstVersionString);
}

/** The framework's controller with one correction: the framework gives a choice parameter
    its steps but does not flag it as a list, so hosts show a bare 0-to-1 control instead of
    the names. Every stepped parameter of this plug-in is a choice (the bypass and program
    parameters carry flags of their own). Everything else goes to the framework's controller;
    other interfaces are answered by it directly. */
class ListFlaggingController final : public RefCounted<Vst::IEditController>
{
public:
    // Takes over the caller's reference without adding one; the destructor releases it.
    explicit ListFlaggingController (Vst::IEditController* frameworkControllerToWrap)
        : controller (frameworkControllerToWrap)
    {}

    ~ListFlaggingController() override { controller->release(); }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        // These three ids have to answer with the wrapper. If one went through to the framework's
        // controller, the host would hold that object and never reach getParameterInfo below.
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, Vst::IEditController)
        QUERY_INTERFACE (queriedIid, obj, IPluginBase::iid, Vst::IEditController)
        QUERY_INTERFACE (queriedIid, obj, Vst::IEditController::iid, Vst::IEditController)
        return controller->queryInterface (queriedIid, obj);
    }

    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        // The framework fills in the info first; its flags and step count are read only when it
        // reports success.
        const auto result = controller->getParameterInfo (index, info);
        constexpr int32 ownRole = Vst::ParameterInfo::kIsBypass | Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kIsReadOnly;

        // A choice of four names has a stepCount of 3 and gains the list flag. A continuous
        // parameter has 0 and stays as it is, and so does a bypass switch with one step, because
        // its kIsBypass bit is in the mask.
        if (result == kResultOk && info.stepCount > 0 && (info.flags & ownRole) == 0)
            info.flags |= Vst::ParameterInfo::kIsList;

        return result;
    }

    // From here to createView the calls pass straight through. The interface is purely virtual, so
    // each method needs a forwarder even where nothing changes.
    tresult PLUGIN_API initialize (FUnknown* context) override { return controller->initialize (context); }
    tresult PLUGIN_API terminate() override { return controller->terminate(); }
    tresult PLUGIN_API setComponentState (IBStream* state) override { return controller->setComponentState (state); }
    tresult PLUGIN_API setState (IBStream* state) override { return controller->setState (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return controller->getState (state); }
    int32 PLUGIN_API getParameterCount() override { return controller->getParameterCount(); }

    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        return controller->getParamStringByValue (id, value, text);
    }

    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        return controller->getParamValueByString (id, text, value);
    }

    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
    {
        return controller->normalizedParamToPlain (id, value);
    }

    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return controller->plainParamToNormalized (id, value);
    }

    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override { return controller->getParamNormalized (id); }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return controller->setParamNormalized (id, value);
    }

    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override { return controller->setComponentHandler (handler); }

    IPlugView* PLUGIN_API createView (FIDString name) override { return controller->createView (name); }

private:
    // One owned reference, never null: createController checks the pointer before it builds the
    // wrapper.
    Vst::IEditController* controller;
};

/** A restored state, held whole in memory, for the framework's component to read. */
class StateStream final : public RefCounted<IBStream>, public ISizeableStream
{
public:
    // Takes the bytes by value and moves them in, so the stream does not depend on the caller's
    // buffer.
    explicit StateStream (std::vector<char> bytesToRead)
        : bytes (std::move (bytesToRead))
    {}

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        // FUnknown is reachable through both base classes, so the cast has to go by way of one of
        // them; IBStream is the one used.
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, IBStream)
        QUERY_INTERFACE (queriedIid, obj, IBStream::iid, IBStream)
        QUERY_INTERFACE (queriedIid, obj, ISizeableStream::iid, ISizeableStream)
        *obj = nullptr;
        return kNoInterface;
    }

    // Both bases declare addRef and release. Overriding them here gives the two interfaces one
    // shared count; without it the ISizeableStream pair would stay purely virtual and the class
    // could not be created.
    uint32 PLUGIN_API addRef() override { return RefCounted<IBStream>::addRef(); }
    uint32 PLUGIN_API release() override { return RefCounted<IBStream>::release(); }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // A negative request becomes zero, and the subtraction cannot wrap because position never
        // passes the size. With 10 bytes and position 8, a request for 4 copies 2. The next one
        // copies 0 and still returns kResultOk, so the reader learns of the end from the count
        // alone.
        const auto count = std::min ((size_t) std::max (numBytes, 0), bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, count);
        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = (int32) count;

        return kResultOk;
    }

    // The stream is for reading only, so writing and resizing are both declined.
    tresult PLUGIN_API write (void*, int32, int32*) override { return kNotImplemented; }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        // A mode that is neither set nor current counts from the end. With 10 bytes, an offset of
        // -4 from the end leads to 6.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) bytes.size();
        const auto target = base + offset;

        // The position just past the last byte is allowed, one beyond it is not. A refused seek
        // leaves the old position in place.
        if (target < 0 || target > (int64) bytes.size())
            return kInvalidArgument;

        position = (size_t) target;
        // The caller may pass null for the result; tell() checks for that.
        return tell (result);
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        if (result != nullptr)
            *result = (int64) position;

        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) bytes.size();
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

private:
    std::vector<char> bytes;
    // Stays between 0 and bytes.size(): read() stops at the end and seek() checks its target. The
    // subtraction in read() depends on this.
    size_t position = 0;
};

/** The framework's component, with its state restore guarded: a project whose chunk has a few
    damaged bytes in the framework's private trailer would otherwise make it read far outside
    the chunk. The whole chunk is read here, checked (StateTrailer.h) and handed on; everything
    else goes to the framework's component, and other interfaces are answered by it directly. */
class StateCheckingComponent final : public RefCounted<Vst::IComponent>
{
public:
    // As with the controller, the reference is taken over here and released in the destructor.
    explicit StateCheckingComponent (Vst::IComponent* frameworkComponentToWrap)
        : component (frameworkComponentToWrap)
    {}

    ~StateCheckingComponent() override { component->release(); }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        // A host that asks for any of these ids has to get the wrapper, or its setState call would
        // go past the check below.
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, Vst::IComponent)
        QUERY_INTERFACE (queriedIid, obj, IPluginBase::iid, Vst::IComponent)
        QUERY_INTERFACE (queriedIid, obj, Vst::IComponent::iid, Vst::IComponent)
        return component->queryInterface (queriedIid, obj);
    }

    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        std::vector<char> bytes;

        // Rewinds first so that the chunk is taken from its very start, since the trailer is found
        // by counting back from the end of what was read. A failed seek, an oversized state or an
        // empty one is refused before the framework's component sees anything.
        if (state->seek (0, IBStream::kIBSeekSet, nullptr) != kResultTrue || ! readAll (*state, bytes) || bytes.empty())
            return kResultFalse;

        // The new stream stands at position 0 and holds one reference, which belongs to this
        // method. The framework's component reads the checked copy, never the host's stream.
        auto* checked = new StateStream (vorn::vst3::withSoundTrailer (bytes.data(), bytes.size()));
        const auto result = component->setState (checked);
        // Drops this method's own reference; the stream outlives the call only if the component
        // has added one.
        checked->release();
        return result;
    }

    // Plain forwarding again, down to getState. Saving needs no check, as the framework writes a
    // fresh trailer itself.
    tresult PLUGIN_API initialize (FUnknown* context) override { return component->initialize (context); }
    tresult PLUGIN_API terminate() override { return component->terminate(); }
    tresult PLUGIN_API getControllerClassId (TUID classId) override { return component->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return component->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return component->getBusCount (type, dir); }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return component->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return component->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return component->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API setActive (TBool state) override { return component->setActive (state); }
    tresult PLUGIN_API getState (IBStream* state) override { return component->getState (state); }

private:
    // Reads to the end, as the framework does: some hosts report a wrong stream size.
    static bool readAll (IBStream& state, std::vector<char>& bytes)
    {
        // Far beyond any state this plug-in writes; the framework refuses larger ones too.
        constexpr size_t largest = 100 * 1024 * 1024;
        char block[4096];

        for (;;)
        {
            // Reset on every pass, so a host that leaves the count untouched ends the loop instead
            // of having an old block appended again.
            int32 count = 0;

            // A failed read ends the data just as a count of zero does, and what was read so far
            // is kept. A chunk cut short this way still goes through the trailer check.
            if (state.read (block, (int32) sizeof (block), &count) != kResultOk || count <= 0)
                return true;

            // Tested before the insert, so the vector never grows past the limit.
            if (bytes.size() + (size_t) count > largest)
                return false;

            bytes.insert (bytes.end(), block, block + count);
        }
    }

    Vst::IComponent* component;
};

class PluginFactory;
// Holds no reference of its own. It lets repeated calls of GetPluginFactory share one object, and
// the destructor clears it when the last host lets go.
PluginFactory* globalFactory = nullptr;

// Holds the framework's factory (and the two further interfaces it answers) for as long as
// hosts hold ours.

class PluginFactory final : public RefCounted<IPluginFactory3>
{
public:
    // Takes over the reference to the framework's factory. Each successful query below adds
    // another one, so up to three have to be released later.
    explicit PluginFactory (IPluginFactory* frameworkFactoryToWrap)
    {
        frameworkFactory = frameworkFactoryToWrap;

        // A factory without the newer interface leaves null here, which the methods that need it
        // test for.
        if (frameworkFactory->queryInterface (IPluginFactory2::iid, (void**) &frameworkFactory2) != kResultOk)
            frameworkFactory2 = nullptr;

        if (frameworkFactory->queryInterface (IPluginFactory3::iid, (void**) &frameworkFactory3) != kResultOk)
            frameworkFactory3 = nullptr;
    }

    ~PluginFactory() override
    {
        // Each pointer carries its own reference, even if all three lead to the same object. The
        // two newer interfaces may be null.
        for (FUnknown* held : { (FUnknown*) frameworkFactory3, (FUnknown*) frameworkFactory2, (FUnknown*) frameworkFactory })
            if (held != nullptr)
                held->release();

        // Without this, the next GetPluginFactory call would add a reference to a deleted object.
        if (globalFactory == this)
            globalFactory = nullptr;
    }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, IPluginFactory3)
        QUERY_INTERFACE (queriedIid, obj, IPluginFactory::iid, IPluginFactory3)
        QUERY_INTERFACE (queriedIid, obj, IPluginFactory2::iid, IPluginFactory3)
        QUERY_INTERFACE (queriedIid, obj, IPluginFactory3::iid, IPluginFactory3)
        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return frameworkFactory->getFactoryInfo (info); }

    // With two framework classes this gives 3: indices 0 and 1 are the framework's and 2 is the
    // compatibility class.
    int32 PLUGIN_API countClasses() override { return frameworkClassCount() + 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;

        // Framework indices pass through unshifted, because ours comes after them.
        if (isFrameworkClass (index))
            return frameworkFactory->getClassInfo (index, info);

        if (! isCompatibilityClass (index))
            return kInvalidArgument;

        // The oldest form of class info has room for just these four fields.
        const auto info2 = compatibilityClassInfo();
        *info = PClassInfo (info2.cid, info2.cardinality, info2.category, info2.name);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        // Without the framework's IPluginFactory2 this refuses every index, ours included, and
        // hosts are left with getClassInfo.
        if (info == nullptr || frameworkFactory2 == nullptr)
            return kInvalidArgument;

        if (isFrameworkClass (index))
            return frameworkFactory2->getClassInfo2 (index, info);

        if (! isCompatibilityClass (index))
            return kInvalidArgument;

        *info = compatibilityClassInfo();
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        if (info == nullptr || frameworkFactory3 == nullptr)
            return kInvalidArgument;

        if (isFrameworkClass (index))
            return frameworkFactory3->getClassInfoUnicode (index, info);

        if (! isCompatibilityClass (index))
            return kInvalidArgument;

        // Converts the narrow strings to the wide ones this form carries.
        info->fromAscii (compatibilityClassInfo());
        return kResultOk;
    }

    // Recognises the class by its id, then answers with a wrapper, the compatibility object or
    // whatever the framework makes. The result is cleared before the other arguments are checked,
    // so a failure found here leaves null, not a stale pointer.
    tresult PLUGIN_API createInstance (FIDString cid, FIDString sourceIid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        if (cid == nullptr || sourceIid == nullptr)
            return kInvalidArgument;

        // FIDString is a character pointer by type, but here it points to the 16 raw bytes of an
        // id, not to readable text.
        const auto classId = FUID::fromTUID (*reinterpret_cast<const TUID*> (cid));

        if (classId == makeClassId (controllerWord))
            return createController (cid, sourceIid, obj);

        if (classId == makeClassId (componentWord))
            return createComponent (cid, sourceIid, obj);

        if (! (classId == makeClassId (compatibilityWord)))
            return frameworkFactory->createInstance (cid, sourceIid, obj);

        auto* compatibility = new PluginCompatibility();
        // The object starts with one reference. A match raises that to two and the release below
        // leaves the host with one; without a match the release deletes the object.
        const auto result = compatibility->queryInterface (*reinterpret_cast<const TUID*> (sourceIid), obj);
        compatibility->release();
        return result;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return frameworkFactory3 != nullptr ? frameworkFactory3->setHostContext (context) : kNotImplemented;
    }

private:
    tresult createController (FIDString cid, FIDString sourceIid, void** obj)
    {
        void* created = nullptr;
        // Asks for IEditController whatever the host wanted, since that is what the wrapper needs.
        // The interface the host asked for is looked up on the wrapper afterwards.
        const auto result = frameworkFactory->createInstance (cid, Vst::IEditController::iid, &created);

        if (result != kResultOk || created == nullptr)
            return result;

        auto* controller = new ListFlaggingController (static_cast<Vst::IEditController*> (created));
        // If only the framework's controller knows the requested interface, the host gets that
        // object with a reference of its own. The release below then deletes the wrapper, and the
        // framework's controller lives on.
        const auto answer = controller->queryInterface (*reinterpret_cast<const TUID*> (sourceIid), obj);
        controller->release();
        return answer;
    }

    // Same steps as createController, with the component: create it as IComponent, wrap it, then
    // ask the wrapper for the host's interface.
    tresult createComponent (FIDString cid, FIDString sourceIid, void** obj)
    {
        void* created = nullptr;
        const auto result = frameworkFactory->createInstance (cid, Vst::IComponent::iid, &created);

        if (result != kResultOk || created == nullptr)
            return result;

        auto* component = new StateCheckingComponent (static_cast<Vst::IComponent*> (created));
        const auto answer = component->queryInterface (*reinterpret_cast<const TUID*> (sourceIid), obj);
        component->release();
        return answer;
    }

    // Asked anew each time instead of stored, so the index of our class follows the framework's
    // count.
    int32 frameworkClassCount() { return frameworkFactory->countClasses(); }
    bool isFrameworkClass (int32 index) { return index >= 0 && index < frameworkClassCount(); }
    bool isCompatibilityClass (int32 index) { return index == frameworkClassCount(); }

    IPluginFactory* frameworkFactory = nullptr;
    IPluginFactory2* frameworkFactory2 = nullptr;
    IPluginFactory3* frameworkFactory3 = nullptr;
};
} // namespace

// Every call hands the caller one reference to release. The first creates the wrapper, whose count
// already stands at one, and later calls add to it. Once all are released the global is null
// again, and the next call wraps the framework's factory afresh.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (globalFactory == nullptr)
        globalFactory = new PluginFactory (frameworkGetPluginFactory());
    else
        globalFactory->addRef();

    return globalFactory;
}
