// The module's factory as hosts see it: the framework's factory (component and controller)
// followed by a compatibility class, which tells hosts that this plug-in replaces no earlier
// plug-in. The framework's own factory function is renamed at build time and wrapped here.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

using namespace Steinberg;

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

DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
DEF_CLASS_IID (IPluginCompatibility)

constexpr uint32 classIdPrefix = 0xABCDEF01;
constexpr uint32 componentWord = 0x9182FAEB;
constexpr uint32 compatibilityWord = 0xC0DEF00D;
constexpr const char* compatibilityCategory = "Plugin Compatibility Class";

FUID makeClassId (uint32 secondWord)
{
    return FUID (classIdPrefix, secondWord, JucePlugin_ManufacturerCode, JucePlugin_PluginCode);
}

std::string classIdText (uint32 secondWord)
{
    char text[33] {};
    std::snprintf (text, sizeof (text), "%08X%08X%08X%08X",
                   (unsigned) classIdPrefix, (unsigned) secondWord,
                   (unsigned) JucePlugin_ManufacturerCode, (unsigned) JucePlugin_PluginCode);
    return text;
}

class PluginCompatibility final : public IPluginCompatibility
{
public:
    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, IPluginCompatibility)
        QUERY_INTERFACE (queriedIid, obj, IPluginCompatibility::iid, IPluginCompatibility)
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    // The processor declares no earlier classes, so the component replaces nothing.
    tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
    {
        if (stream == nullptr)
            return kInvalidArgument;

        const auto json = "[{\"New\":\"" + classIdText (componentWord) + "\",\"Old\":[]}]";
        int32 written = 0;

        if (stream->write (const_cast<char*> (json.data()), (int32) json.size(), &written) != kResultOk
            || written != (int32) json.size())
            return kResultFalse;

        return kResultTrue;
    }

private:
    std::atomic<uint32> refCount { 1 };
};

PClassInfo2 compatibilityClassInfo()
{
    return PClassInfo2 (makeClassId (compatibilityWord).toTUID(),
                        PClassInfo::kManyInstances,
                        compatibilityCategory,
                        JucePlugin_Name,
                        0,
                        "",
                        JucePlugin_Manufacturer,
                        JucePlugin_VersionString,
                        kVstVersionString);
}

class PluginFactory;
PluginFactory* globalFactory = nullptr;

// Holds the framework's factory (and the two further interfaces it answers) for as long as
// hosts hold ours.

class PluginFactory final : public IPluginFactory3
{
public:
    explicit PluginFactory (IPluginFactory* frameworkFactoryToWrap)
    {
        frameworkFactory = frameworkFactoryToWrap;

        if (frameworkFactory->queryInterface (IPluginFactory2::iid, (void**) &frameworkFactory2) != kResultOk)
            frameworkFactory2 = nullptr;

        if (frameworkFactory->queryInterface (IPluginFactory3::iid, (void**) &frameworkFactory3) != kResultOk)
            frameworkFactory3 = nullptr;
    }

    ~PluginFactory()
    {
        for (FUnknown* held : { (FUnknown*) frameworkFactory3, (FUnknown*) frameworkFactory2, (FUnknown*) frameworkFactory })
            if (held != nullptr)
                held->release();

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

    uint32 PLUGIN_API addRef() override { return ++refCount; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
    {
        return frameworkFactory->getFactoryInfo (info);
    }

    int32 PLUGIN_API countClasses() override
    {
        return frameworkClassCount() + 1;
    }

    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;

        if (isFrameworkClass (index))
            return frameworkFactory->getClassInfo (index, info);

        if (! isCompatibilityClass (index))
            return kInvalidArgument;

        const auto info2 = compatibilityClassInfo();
        *info = PClassInfo (info2.cid, info2.cardinality, info2.category, info2.name);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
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

        if (! (makeClassId (compatibilityWord) == FUID::fromTUID (*reinterpret_cast<const TUID*> (cid))))
            return frameworkFactory->createInstance (cid, sourceIid, obj);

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
    int32 frameworkClassCount() { return frameworkFactory->countClasses(); }
    bool isFrameworkClass (int32 index) { return index >= 0 && index < frameworkClassCount(); }
    bool isCompatibilityClass (int32 index) { return index == frameworkClassCount(); }

    std::atomic<uint32> refCount { 1 };
    IPluginFactory* frameworkFactory = nullptr;
    IPluginFactory2* frameworkFactory2 = nullptr;
    IPluginFactory3* frameworkFactory3 = nullptr;
};
} // namespace

extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    if (globalFactory == nullptr)
        globalFactory = new PluginFactory (frameworkGetPluginFactory());
    else
        globalFactory->addRef();

    return globalFactory;
}
