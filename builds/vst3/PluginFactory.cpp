// The module's factory as hosts see it: the framework's factory (component and controller)
// followed by a compatibility class, which tells hosts that this plug-in replaces no earlier
// plug-in. Every class reports the build's full version, which tells a release from any other
// build, where the framework would give the bare number. The framework's own factory function is renamed at build time and wrapped here,
// and so are its controller, to describe the space choice as a list of names, its view, to hand
// the message thread over (EditorView.h), and its component (AudioComponent.h).

#include "AudioComponent.h"
#include "EditorView.h"
#include "RefCounted.h"

#include "../shared/MessageThread.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <VornVersion.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

using namespace Steinberg;

// The name must match the one the build gives the framework's function, or the module does not
// link. GetPluginFactory hands the reference it gets here to PluginFactory, which releases it.
extern "C" IPluginFactory* PLUGIN_API frameworkGetPluginFactory();

namespace
{
/** The host-side query of which earlier classes a plug-in replaces. Newer hosts look for a
    factory class of this category when a module carries no module information file. */
class IPluginCompatibility : public FUnknown
{
public:
    virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;

    static const FUID iid;
};

// Hosts query by this id, so its four words must stay as they are.
DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
DEF_CLASS_IID (IPluginCompatibility)

constexpr uint32 classIdPrefix = 0xABCDEF01;
// The second word tells the classes of this module apart. This one and the controller's must equal
// the words in the framework's own ids: createInstance compares against them, and an id that
// matched neither would go to the framework and come back unwrapped.
constexpr uint32 componentWord = 0x9182FAEB;
constexpr uint32 controllerWord = 0x1234ABCD;
// Must differ from the two words above, or createInstance would take an earlier branch.
constexpr uint32 compatibilityWord = 0xC0DEF00D;
constexpr const char* compatibilityCategory = "Plugin Compatibility Class";

FUID makeClassId (uint32 secondWord) { return FUID (classIdPrefix, secondWord, JucePlugin_ManufacturerCode, JucePlugin_PluginCode); }

// The same four words as makeClassId, in the same order, as 32 hex digits: the component's text
// begins ABCDEF019182FAEB. Change one function and the other must follow, or the JSON names a
// class the factory does not have.
std::string classIdText (uint32 secondWord)
{
    // Four words of eight digits and the terminator. The zero padding in the format keeps each
    // word at eight digits when its value is small.
    char text[33] {};
    std::snprintf (text, sizeof (text), "%08X%08X%08X%08X", (unsigned) classIdPrefix, (unsigned) secondWord,
                   (unsigned) JucePlugin_ManufacturerCode, (unsigned) JucePlugin_PluginCode);
    return text;
}

using vorn::vst3::RefCounted;

// Holds no state beyond its reference count, so createInstance makes a fresh one for each request.
class PluginCompatibility final : public RefCounted<IPluginCompatibility>
{
public:
    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        // The macro adds a reference and returns when the id matches, so the lines after it run
        // only for an id not yet recognised.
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

        // Gives [{"New":"ABCDEF019182FAEB...","Old":[]}], with the component's id under New and an
        // empty list under Old.
        const auto json = "[{\"New\":\"" + classIdText (componentWord) + "\",\"Old\":[]}]";
        int32 written = 0;

        // A short write counts as a failure, since half a JSON text is of no use to the host. The
        // length leaves out the terminator; the cast is there because write takes a pointer to
        // non-const data.
        if (stream->write (const_cast<char*> (json.data()), (int32) json.size(), &written) != kResultOk || written != (int32) json.size())
            return kResultFalse;

        return kResultTrue;
    }
};

// The one description of the compatibility class. The three class info methods all start from it,
// so a host reads the same id and name whichever it calls.
PClassInfo2 compatibilityClassInfo()
{
    return PClassInfo2 (makeClassId (compatibilityWord).toTUID(), PClassInfo::kManyInstances, compatibilityCategory, JucePlugin_Name, 0, "",
                        JucePlugin_Manufacturer, VORN_VERSION_STRING, kVstVersionString);
}

// Works for both the narrow field of PClassInfo2 and the wide one of PClassInfoW, widening
// character by character.
template <typename Char, size_t size>
void writeVersion (Char (&field)[size])
{
    constexpr std::string_view version { VORN_VERSION_STRING };
    // Strictly less, so that at least one zero remains as the terminator.
    static_assert (version.size() < size);
    // Clears what the framework wrote first. Without this, "2.0" written over "1.4.2" into an
    // uncleared field would read "2.0.2".
    std::fill (std::begin (field), std::end (field), Char {});
    std::copy (version.begin(), version.end(), field);
}

/** The framework's controller with one correction: the framework gives a choice parameter
    its steps but does not flag it as a list, so hosts show a bare 0-to-1 control instead of
    the names. Every stepped parameter of this plug-in is a choice (the bypass and program
    parameters carry flags of their own). Everything else goes to the framework's controller;
    other interfaces are answered by it directly. */
class ListFlaggingController final : public RefCounted<Vst::IEditController>
{
public:
    // Takes over the caller's reference without adding one; the pointer must not be null, as every
    // method uses it unchecked.
    explicit ListFlaggingController (Vst::IEditController* frameworkControllerToWrap)
        : controller (frameworkControllerToWrap)
    {}

    // The destructor's body runs before the members are destroyed, so the framework's controller
    // is released while messageThread still holds.
    ~ListFlaggingController() override { controller->release(); }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        // These three ids must be answered with this object. If they were passed on, the host
        // would get the framework's controller itself and never reach getParameterInfo or
        // createView below.
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, Vst::IEditController)
        QUERY_INTERFACE (queriedIid, obj, IPluginBase::iid, Vst::IEditController)
        QUERY_INTERFACE (queriedIid, obj, Vst::IEditController::iid, Vst::IEditController)
        return controller->queryInterface (queriedIid, obj);
    }

    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        const auto result = controller->getParameterInfo (index, info);
        // Any of these flags means the parameter already has a role of its own, and it is then
        // left as the framework described it.
        constexpr int32 ownRole = Vst::ParameterInfo::kIsBypass | Vst::ParameterInfo::kIsProgramChange | Vst::ParameterInfo::kIsReadOnly;

        // A choice of three names has a stepCount of 2 and gains kIsList beside its other flags. A
        // continuous parameter has 0 and a bypass switch has kIsBypass, so neither changes.
        if (result == kResultOk && info.stepCount > 0 && (info.flags & ownRole) == 0)
            info.flags |= Vst::ParameterInfo::kIsList;

        return result;
    }

    // The calls from here to setComponentHandler are passed on unchanged. The wrapper keeps no
    // copy of state or values, so it cannot fall out of step with the framework's controller.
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

    // The reference createView returns passes straight to wrapView, so nothing is released here.
    IPlugView* PLUGIN_API createView (FIDString name) override { return vorn::vst3::wrapView (controller->createView (name)); }

private:
    // Made after the framework's controller, gone after it.
    vorn::MessageThreadHold messageThread;
    // One reference, owned from construction to destruction.
    Vst::IEditController* controller;
};

class PluginFactory;
// Not a counted reference: the factory lives only as long as hosts hold it, and its destructor
// clears this pointer so that a later GetPluginFactory call builds a new one.
PluginFactory* globalFactory = nullptr;

// Holds the framework's factory (and the two further interfaces it answers) for as long as
// hosts hold ours.

class PluginFactory final : public RefCounted<IPluginFactory3>
{
public:
    explicit PluginFactory (IPluginFactory* frameworkFactoryToWrap)
    {
        frameworkFactory = frameworkFactoryToWrap;

        // The framework may not answer the newer interfaces. A null pointer then marks the gap,
        // and the methods that need the interface test for it.
        if (frameworkFactory->queryInterface (IPluginFactory2::iid, (void**) &frameworkFactory2) != kResultOk)
            frameworkFactory2 = nullptr;

        if (frameworkFactory->queryInterface (IPluginFactory3::iid, (void**) &frameworkFactory3) != kResultOk)
            frameworkFactory3 = nullptr;
    }

    ~PluginFactory() override
    {
        // Each successful query above added a reference of its own, so all three are released, the
        // one the constructor took over last.
        for (FUnknown* held : { (FUnknown*) frameworkFactory3, (FUnknown*) frameworkFactory2, (FUnknown*) frameworkFactory })
            if (held != nullptr)
                held->release();

        if (globalFactory == this)
            globalFactory = nullptr;
    }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        // IPluginFactory3 derives from the two older interfaces, so one pointer serves all four
        // ids.
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, IPluginFactory3)
        QUERY_INTERFACE (queriedIid, obj, IPluginFactory::iid, IPluginFactory3)
        QUERY_INTERFACE (queriedIid, obj, IPluginFactory2::iid, IPluginFactory3)
        QUERY_INTERFACE (queriedIid, obj, IPluginFactory3::iid, IPluginFactory3)
        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return frameworkFactory->getFactoryInfo (info); }

    // Ours comes after the framework's classes, which keep their indices: with two of them the
    // count is 3 and index 2 is the compatibility class.
    int32 PLUGIN_API countClasses() override { return frameworkClassCount() + 1; }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;

        if (isFrameworkClass (index))
            return frameworkFactory->getClassInfo (index, info);

        if (! isCompatibilityClass (index))
            return kInvalidArgument;

        // The oldest form of class info has no version field, so only these four values carry
        // over.
        const auto info2 = compatibilityClassInfo();
        *info = PClassInfo (info2.cid, info2.cardinality, info2.category, info2.name);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        if (info == nullptr || frameworkFactory2 == nullptr)
            return kInvalidArgument;

        if (isFrameworkClass (index))
        {
            // The framework fills the whole record first; only then is its version replaced, and
            // only if the call succeeded.
            const auto result = frameworkFactory2->getClassInfo2 (index, info);

            if (result == kResultOk)
                writeVersion (info->version);

            return result;
        }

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
        {
            const auto result = frameworkFactory3->getClassInfoUnicode (index, info);

            if (result == kResultOk)
                writeVersion (info->version);

            return result;
        }

        if (! isCompatibilityClass (index))
            return kInvalidArgument;

        // Widens the narrow record, version included, so writeVersion is not needed here.
        info->fromAscii (compatibilityClassInfo());
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString sourceIid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        if (cid == nullptr || sourceIid == nullptr)
            return kInvalidArgument;

        // Despite its string type, cid points at the 16 raw bytes of an id, not at text; the same
        // holds for sourceIid.
        const auto classId = FUID::fromTUID (*reinterpret_cast<const TUID*> (cid));

        if (classId == makeClassId (controllerWord))
            return createController (cid, sourceIid, obj);

        if (classId == makeClassId (componentWord))
            return createComponent (cid, sourceIid, obj);

        // Whatever is not one of the three known ids goes to the framework, which decides how to
        // refuse or make it.
        if (! (classId == makeClassId (compatibilityWord)))
            return frameworkFactory->createInstance (cid, sourceIid, obj);

        // Starts with one reference, ours. A successful query adds the host's, and the release
        // leaves just that one; after a failed query the release deletes the object.
        auto* compatibility = new PluginCompatibility();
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
        // Asks for IEditController whatever the host wanted, because that is what the wrapper
        // needs; the host's sourceIid is then put to the wrapper.
        const auto result = frameworkFactory->createInstance (cid, Vst::IEditController::iid, &created);

        // createInstance has already set *obj to null, so nothing stale reaches the host on this
        // path.
        if (result != kResultOk || created == nullptr)
            return result;

        auto* controller = new ListFlaggingController (static_cast<Vst::IEditController*> (created));
        const auto answer = controller->queryInterface (*reinterpret_cast<const TUID*> (sourceIid), obj);
        // If the query failed this was the last reference, and the framework's controller goes
        // with the wrapper.
        controller->release();
        return answer;
    }

    tresult createComponent (FIDString cid, FIDString sourceIid, void** obj)
    {
        void* created = nullptr;
        const auto result = frameworkFactory->createInstance (cid, Vst::IComponent::iid, &created);

        if (result != kResultOk || created == nullptr)
            return result;

        // Same pattern as createController: wrap, query for the host's interface, then drop our
        // own reference.
        auto* component = vorn::vst3::wrapComponent (static_cast<Vst::IComponent*> (created));

        if (component == nullptr)
            return kResultFalse;

        const auto answer = component->queryInterface (*reinterpret_cast<const TUID*> (sourceIid), obj);
        component->release();
        return answer;
    }

    int32 frameworkClassCount() { return frameworkFactory->countClasses(); }
    bool isFrameworkClass (int32 index) { return index >= 0 && index < frameworkClassCount(); }
    // The index just past the framework's last class; countClasses and this test must agree.
    bool isCompatibilityClass (int32 index) { return index == frameworkClassCount(); }

    IPluginFactory* frameworkFactory = nullptr;
    IPluginFactory2* frameworkFactory2 = nullptr;
    IPluginFactory3* frameworkFactory3 = nullptr;
};
} // namespace

// Each call gives the host one reference to release. The first builds the factory, whose count
// starts at 1; a second raises it to 2, and after two releases the factory is gone and the next
// call starts afresh.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (globalFactory == nullptr)
        globalFactory = new PluginFactory (frameworkGetPluginFactory());
    else
        globalFactory->addRef();

    return globalFactory;
}
