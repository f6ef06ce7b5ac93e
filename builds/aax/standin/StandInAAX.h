#pragma once

// A stand-in for the AAX platform layer, written for this project from what an AAX plug-in
// hands to its host: module entry points, a collection of effect descriptions, effect and
// component descriptors with ordered property maps, stem formats, a native processing
// callback that serves many instances per call, and state chunks. Hosts of ours (the tests)
// implement the collection side; the plug-in's format layer fills it.

#include <cstdint>

namespace standin_aax
{
using Result = std::int32_t;

enum : Result
{
    success = 0,
    errorInvalidArgument = -20001,
    errorNullObject = -20004,
    errorUnimplemented = -20010
};

/** Four-character codes, read big-endian: 'juce' is 0x6A756365. */
constexpr std::uint32_t fourCharCode (const char (&text)[5])
{
    return ((std::uint32_t) (unsigned char) text[0] << 24) | ((std::uint32_t) (unsigned char) text[1] << 16)
           | ((std::uint32_t) (unsigned char) text[2] << 8) | (std::uint32_t) (unsigned char) text[3];
}

constexpr std::uint64_t sdkVersion = 0x0002060000000000;

/** Stem formats: the layout's place in the list in the high half, its channel count in the low. */
constexpr std::uint32_t makeStemFormat (std::uint32_t index, std::uint32_t channels) { return (index << 16) | channels; }
constexpr std::uint32_t stemFormatMono = makeStemFormat (0, 1);
constexpr std::uint32_t stemFormatStereo = makeStemFormat (1, 2);
constexpr std::uint32_t stemChannelCount (std::uint32_t stemFormat) { return stemFormat & 0xFFFF; }

/** Property numbers of a component description. */
enum Property : std::uint32_t
{
    propertyManufacturerID = 11,
    propertyProductID = 12,
    propertyNativeID = 13,
    propertyAudioSuiteID = 14,
    propertyInputStemFormat = 51,
    propertyOutputStemFormat = 52,
    propertyCanBypass = 60,
    propertyUsesGenericGUI = 151,
    propertySupportsMultiMono = 304,
    propertyObservesTransportState = 309
};

/** Property numbers of an effect description. */
enum EffectProperty : std::uint32_t
{
    effectPropertyHostBypass = 1,
    effectPropertyMultiMono = 2,
    effectPropertyAudioSuite = 3,
    effectPropertyPageTable = 4
};

enum Category : std::uint32_t
{
    categoryHarmonic = 0x40,
    categorySpecialEffect = 0x2000
};

enum class FieldKind : std::uint32_t
{
    audioInput,
    audioOutput,
    bufferLength,
    dataInPort,
    privateData,
    placeholder
};

class PropertyMap
{
public:
    virtual ~PropertyMap() = default;
    virtual Result addProperty (std::uint32_t property, std::int64_t value) = 0;
};

/** What the native callback receives for one instance: pointers the host keeps current. */
struct ProcessContext
{
    float* const* inputs = nullptr;
    float* const* outputs = nullptr;
    const std::int32_t* bufferLength = nullptr;
    const std::int32_t* bypass = nullptr;
    void* pluginInstance = nullptr;
    const std::int32_t* isPrepared = nullptr;
    const float* const* sideChainInputs = nullptr;
};

using ProcessProc = void (*) (ProcessContext* const* contexts, std::int32_t numContexts);

class EffectInstance;
using CreateInstanceProc = EffectInstance* (*) ();

class ComponentDescriptor
{
public:
    virtual ~ComponentDescriptor() = default;
    virtual Result addField (std::uint32_t fieldIndex, FieldKind kind, std::uint32_t sizeInBytes) = 0;
    virtual PropertyMap* newPropertyMap() = 0;
    virtual Result addProcessProc (ProcessProc proc, PropertyMap* properties) = 0;
};

class EffectDescriptor
{
public:
    virtual ~EffectDescriptor() = default;
    virtual ComponentDescriptor* newComponentDescriptor() = 0;
    virtual Result addComponent (ComponentDescriptor* component) = 0;
    virtual Result addName (const char* name) = 0;
    virtual Result addCategory (std::uint32_t categoryBits) = 0;
    virtual PropertyMap* newPropertyMap() = 0;
    virtual Result setProperties (PropertyMap* properties) = 0;
    virtual Result addCreateInstanceProc (CreateInstanceProc proc) = 0;
};

/** The host's side of the description: it owns every descriptor it hands out. */
class Collection
{
public:
    virtual ~Collection() = default;
    virtual EffectDescriptor* newDescriptor() = 0;
    virtual Result addEffect (const char* effectID, EffectDescriptor* effect) = 0;
    virtual Result setManufacturerName (const char* name) = 0;
    virtual Result addPackageName (const char* name) = 0;
    virtual Result setPackageVersion (std::uint32_t version) = 0;
};

/** One plug-in instance as the host drives it between processing calls. */
class EffectInstance
{
public:
    virtual ~EffectInstance() = default;
    virtual Result prepare (double sampleRate, std::int32_t maximumBlockSize, std::uint32_t inputStemFormat,
                            std::uint32_t outputStemFormat) = 0;
    virtual void* getPrivateInstance() = 0;
    virtual std::int32_t getNumParameters() = 0;
    virtual Result setParameterNormalised (std::int32_t index, float value) = 0;
    virtual Result getChunkSize (std::uint32_t chunkType, std::uint32_t* size) = 0;
    virtual Result getChunk (std::uint32_t chunkType, void* data, std::uint32_t size) = 0;
    virtual Result setChunk (std::uint32_t chunkType, const void* data, std::uint32_t size) = 0;
    virtual Result openView (void** view) = 0;
    virtual Result closeView() = 0;
};

/** The object ACFGetClassFactory hands out: the way into the module's descriptions. */
class ModuleFactory
{
public:
    virtual ~ModuleFactory() = default;
    virtual Result getEffectDescriptions (Collection* collection) = 0;
};

/** The module's exported entry points. */
using StartupFunction = Result (*)();
using ShutdownFunction = Result (*)();
using GetSDKVersionFunction = Result (*) (std::uint64_t* version);
using GetClassFactoryFunction = Result (*) (ModuleFactory** factory);
using CanUnloadNowFunction = Result (*)();
using RegisterFunction = Result (*)();
} // namespace standin_aax
