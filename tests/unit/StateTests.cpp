// The state block hosts store with projects: its byte format and every restore rule.

#include "TestSupport.h"

namespace
{
// Snapshots taken with this are compared byte for byte by the tests below, so any parameter that
// changed between two of them shows up as a difference.
juce::MemoryBlock saveState (Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Lays out a block by hand: magic and count as little-endian 32-bit integers, the raw UTF-8 text,
// then a zero byte, so its size is the text's bytes plus 9. The count is passed separately from
// the text so that a test can make it disagree with what follows.
juce::MemoryBlock makeBlock (juce::uint32 magic, juce::int32 count, const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt (count);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Written low byte first, this comes out as the bytes 56 43 32 21, the "VC2!" that the first test
// looks for at the start of a block.
constexpr juce::uint32 magic = 0x21324356;

// Plain ASCII of 119 bytes, which makeBlock turns into a 128-byte block. The pre-delay lies above
// the parameter's range on purpose, for the clamping test; parameters not listed here are simply
// absent.
const char* const paramsXml =
    R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMS><PARAM id="predelay" value="500"/><PARAM id="space" value="3"/></PARAMS>)";

// Collects the normalised values in the processor's own parameter order, so the vectors of two
// instances can be compared element by element.
std::vector<float> allValues (Processor& p)
{
    std::vector<float> values;

    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());

    return values;
}
} // namespace

TEST (State, BlockIsMagicCountXmlOnOneLineAndZero)
{
    Processor processor;
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const char*> (block.getData());

    // The 8-byte header and the closing zero make 9 bytes. Stopping here on a shorter block keeps
    // the reads below inside it and the subtraction of 9 from wrapping round.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), magic);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The count covers the text alone, neither the header nor the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String xml (juce::CharPointer_UTF8 (bytes + 8), block.getSize() - 9);
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>"));
    EXPECT_FALSE (xml.containsAnyOf ("\r\n"));

    const auto parsed = juce::parseXML (xml);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getNumChildElements(), 11);
    // Values are stored as plain-unit text, 20.0 for the pre-delay, and not as the normalised 0 to
    // 1 figure a host sees.
    EXPECT_EQ (parsed->getChildByAttribute ("id", "predelay")->getStringAttribute ("value"), "20.0");
    EXPECT_EQ (parsed->getChildByAttribute ("id", "space")->getStringAttribute ("value"), "0.0");
}

TEST (State, RoundTripBringsEveryParameterBack)
{
    Processor source;
    const auto defaults = saveState (source);

    // Every value away from its default first, so that restoring the defaults has work to do.
    Processor fresh;

    // The value is normalised, so one number moves parameters of any range or kind.
    for (auto* parameter : fresh.getParameters())
        parameter->setValueNotifyingHost (0.31f);

    // Without this difference the restore below could do nothing and still pass.
    ASSERT_NE (allValues (fresh), allValues (source));
    fresh.setStateInformation (defaults.getData(), (int) defaults.getSize());
    EXPECT_EQ (allValues (fresh), allValues (source));

    for (auto* parameter : source.getParameters())
        parameter->setValueNotifyingHost (0.73f);

    const auto changed = saveState (source);
    fresh.setStateInformation (changed.getData(), (int) changed.getSize());
    EXPECT_EQ (allValues (fresh), allValues (source));

    // Going back to the defaults over a changed state, then checking plain values, ties the round
    // trip to known figures and not just to another instance.
    fresh.setStateInformation (defaults.getData(), (int) defaults.getSize());
    EXPECT_FLOAT_EQ (getParameter (fresh, "reverb"), 50.0f);
    EXPECT_FLOAT_EQ (getParameter (fresh, "length"), 100.0f);
}

TEST (State, RejectedBlocksChangeNothing)
{
    // A valid block: the "eight bytes" and "truncated xml" cases are cut from it, so their header
    // is right and only the missing text can get them refused.
    const auto good = makeBlock (magic, (juce::int32) juce::String (paramsXml).getNumBytesAsUTF8(), paramsXml);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // Each case breaks one thing. The wrong magic is off by one in its lowest byte, and 0x80000010
    // turns negative as a signed count. The truncated block keeps 32 bytes of text after its
    // header, which ends inside the XML declaration, before any parameter.
    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock (goodBytes, 8) },
        { "wrong magic", makeBlock (0x21324357, 100, paramsXml) },
        { "zero count", makeBlock (magic, 0, paramsXml) },
        { "top bit set", makeBlock (magic, (juce::int32) 0x80000010, paramsXml) },
        { "negative count", makeBlock (magic, -1, paramsXml) },
        { "not xml", makeBlock (magic, 20, "this is not xml at all") },
        { "truncated xml", juce::MemoryBlock (goodBytes, 40) },
    };

    for (const auto& c : cases)
    {
        Processor processor;
        // Moved off its default of 50, so a rejected block that reset the parameters would be
        // noticed as well as one that was partly applied.
        setParameter (processor, "reverb", 12.0f);
        const auto before = saveState (processor);

        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_EQ (saveState (processor), before) << c.what;
    }

    Processor processor;
    // A null pointer with a size that claims 100 bytes must be turned away before anything is read
    // through it.
    processor.setStateInformation (nullptr, 100);
    EXPECT_FLOAT_EQ (getParameter (processor, "reverb"), 50.0f);
}

TEST (State, CountFieldUsesOnlyTheBytesPresentOrTheFirstN)
{
    const juce::String xml (paramsXml);
    const auto length = (juce::int32) xml.getNumBytesAsUTF8();

    {
        Processor processor;
        // The count claims 5119 bytes where 119 follow, so the reader has to limit it to what the
        // block really holds.
        const auto block = makeBlock (magic, length + 5000, xml);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (getParameter (processor, "space"), 3.0f);
    }
    {
        // Text beyond the count is garbage that would not parse.
        Processor processor;
        // Here the count is the limit: the block carries 129 bytes of text, and the last 10 must
        // not reach the parser.
        const auto block = makeBlock (magic, length, xml + "<<<garbage");
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (getParameter (processor, "space"), 3.0f);
    }
}

TEST (State, StoredValuesAreClampedAndSpaceIndexSelects)
{
    Processor processor;
    const auto block = makeBlock (magic, (juce::int32) juce::String (paramsXml).getNumBytesAsUTF8(), paramsXml);
    processor.setStateInformation (block.getData(), (int) block.getSize());

    // The stored 500 is brought down to 200, the top of the range, and the rest of the state still
    // loads.
    EXPECT_FLOAT_EQ (getParameter (processor, "predelay"), 200.0f);
    // The stored 3 is an index into the list of spaces, so reordering that list would make
    // existing projects open with another space.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("space"))->getCurrentChoiceName(),
               "Airship Hangar");
}

TEST (State, AnotherRootTagIsAppliedAndKept)
{
    const juce::String xml (R"(<?xml version="1.0" encoding="UTF-8"?> <OTHER><PARAM id="reverb" value="25"/></OTHER>)");
    Processor processor;
    const auto block = makeBlock (magic, (juce::int32) xml.getNumBytesAsUTF8(), xml);
    processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (getParameter (processor, "reverb"), 25.0f);

    const auto saved = saveState (processor);
    // Skips the 8-byte header and leaves out the closing zero, as the count does.
    const juce::String savedXml (juce::CharPointer_UTF8 (static_cast<const char*> (saved.getData()) + 8), saved.getSize() - 9);
    EXPECT_TRUE (savedXml.contains ("<OTHER>")) << savedXml;
}

TEST (State, TextWithCharactersOfEveryUtf8LengthLoadsAndLoadsBack)
{
    // The note holds characters of two, three and four bytes, so the text has 6 more bytes than
    // characters. A count taken in characters would cut the end off the closing tag.
    const juce::String xml (juce::CharPointer_UTF8 ("<PARAMS note=\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb8\">"
                                                    "<PARAM id=\"reverb\" value=\"25\"/></PARAMS>"));
    Processor processor;
    const auto block = makeBlock (magic, (juce::int32) xml.getNumBytesAsUTF8(), xml);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (getParameter (processor, "reverb"), 25.0f);

    Processor reloaded;
    const auto saved = saveState (processor);
    // Feeds the processor's own save back in, which shows that what it writes also passes its own
    // checks on the way in.
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (saveState (reloaded), saved);
}

// A restore puts its space, at its length, in service for the next block, and parks nothing
// for the loader to build later; restoring the same space again replaces nothing and fades
// nothing, whatever else the state changes.
TEST (State, ARestorePutsItsSpaceInServiceAtOnceAndTheSameSpaceAgainChangesNothing)
{
    Processor source;
    setParameter (source, "space", 7.0f);
    setParameter (source, "length", 60.0f);
    const auto withSpace7 = saveState (source);
    // Space and length stay as they were, so the two states differ in a setting that needs no new
    // response.
    setParameter (source, "reverb", 80.0f);
    const auto withSpace7AndReverb = saveState (source);

    Processor processor;
    // The engine has to be prepared before the restore, for this is about a response being swapped
    // under a running processor.
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto& engine = processor.getEngine();

    processor.setStateInformation (withSpace7.getData(), (int) withSpace7.getSize());
    EXPECT_FALSE (engine.isLoading()) << "the restore parked a space for the loader to build again";
    block.clear();
    processor.processBlock (block, midi);

    // Kept as a pointer, because the second restore is checked by identity: an equal response at
    // another address would count as a replacement.
    const auto* restored = engine.getResponseInService();
    ASSERT_NE (restored, nullptr);
    EXPECT_EQ (restored->spaceIndex, 7);
    EXPECT_FLOAT_EQ (restored->lengthFraction, 0.6f);

    // 200 blocks of 512 samples are about 2.1 seconds at 48 kHz. A fade still running from the
    // first restore would otherwise be mistaken for one started by the second.
    for (int i = 0; i < 200; ++i) // past any fade
        processor.processBlock (block, midi);

    processor.setStateInformation (withSpace7AndReverb.getData(), (int) withSpace7AndReverb.getSize());
    EXPECT_FALSE (engine.isLoading());
    processor.processBlock (block, midi);
    EXPECT_EQ (engine.getResponseInService(), restored);
    EXPECT_FALSE (engine.isSwitching());
    // Shows the second state was really applied, and not skipped because its space was already
    // playing.
    EXPECT_FLOAT_EQ (getParameter (processor, "reverb"), 80.0f);

    processor.releaseResources();
}

TEST (State, AStoredValueThatIsNotANumberKeepsTheCurrentValue)
{
    const juce::String xml (
        R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMS><PARAM id="reverb" value="nan"/><PARAM id="width" value="40"/></PARAMS>)");
    Processor processor;
    // Differs from the default of 50, so keeping the current value can be told from falling back
    // to the default.
    setParameter (processor, "reverb", 33.0f);

    const auto block = makeBlock (magic, (juce::int32) xml.getNumBytesAsUTF8(), xml);
    processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (getParameter (processor, "reverb"), 33.0f);
    // One unusable value does not cost the state its others.
    EXPECT_FLOAT_EQ (getParameter (processor, "width"), 40.0f);
}

TEST (State, BlocksTheFrameworkCannotParseSafelyAreRefused)
{
    // A processing instruction in the text hangs the framework's parser; bytes that are not
    // UTF-8, or a character reference cut off by the end, make it read past the block; an
    // entity that names itself recurses until the stack is gone, and so does deep nesting.
    // A repeated attribute would leave the parameter and the stored tree disagreeing, and an
    // overlong form or a surrogate would be saved back as bytes that are not UTF-8.
    const juce::String deepNesting = juce::String::repeatedString ("<a>", 200000);
    const juce::String duplicateValue = "<PARAMS><PARAM id=\"reverb\" value=\"x\" value=\"50.0\"/></PARAMS>";
    const juce::String recursiveEntity = "<!DOCTYPE PARAMS [<!ENTITY a \"x&a;\">]>"
                                         "<PARAMS><PARAM id=\"reverb\" value=\"&a;\"/></PARAMS>";

    const juce::MemoryBlock texts[] = { juce::MemoryBlock ("<?\?><R><?\?>N", 12),
                                        juce::MemoryBlock ("<PARAMS \xc3", 9),
                                        juce::MemoryBlock ("<PARAMS>&#x", 11),
                                        juce::MemoryBlock ("<PARAMS><P\xc0\xb2/></PARAMS>", 23),
                                        juce::MemoryBlock ("<PARAMS><P\xed\xa0\x80/></PARAMS>", 24),
                                        juce::MemoryBlock (recursiveEntity.toRawUTF8(), recursiveEntity.getNumBytesAsUTF8()),
                                        juce::MemoryBlock (deepNesting.toRawUTF8(), deepNesting.getNumBytesAsUTF8()),
                                        juce::MemoryBlock (duplicateValue.toRawUTF8(), duplicateValue.getNumBytesAsUTF8()) };

    for (const auto& text : texts)
    {
        // The bytes themselves may be what trips the framework's decoder: name the case by number.
        SCOPED_TRACE ("case " + std::to_string (&text - texts));

        // Built here and not with makeBlock, which takes a juce::String: these bytes have to reach
        // the processor undecoded.
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        out.writeInt ((int) text.getSize());
        out.write (text.getData(), text.getSize());
        out.writeByte (0);
        const auto block = out.getMemoryBlock();

        Processor processor;
        setParameter (processor, "reverb", 12.0f);
        const auto before = saveState (processor);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (saveState (processor), before);
    }
}

// The window's size travels with the state, for a project to open its window as it was; a
// state without one (a preset, an earlier project) leaves it as it is, and a damaged one is
// made safe.
TEST (State, WindowSizeTravelsWithTheStateAndIsMadeSafe)
{
    Processor source;
    source.setWindowScale (1.5f);
    const auto larger = saveState (source);

    Processor fresh;
    fresh.setStateInformation (larger.getData(), (int) larger.getSize());
    EXPECT_FLOAT_EQ (fresh.getWindowScale(), 1.5f);

    // The attribute stays out of the parameter tree, so a later save writes the size in force.
    fresh.setWindowScale (1.0f);
    // The String copies the text up to the closing zero before the temporary block goes. A stale
    // windowScale left in the tree would make the root tag read "<PARAMS windowScale=" and so fail
    // the search below.
    const juce::String savedXml (juce::CharPointer_UTF8 (static_cast<const char*> (saveState (fresh).getData()) + 8));
    EXPECT_TRUE (savedXml.contains ("<PARAMS>")) << savedXml;

    fresh.setWindowScale (1.25f);
    // The size is worked out again as text plus 9, since the temporary block has no name to ask;
    // it must stay in step with makeBlock.
    fresh.setStateInformation (makeBlock (magic, (juce::int32) juce::String (paramsXml).getNumBytesAsUTF8(), paramsXml).getData(),
                               (int) juce::String (paramsXml).getNumBytesAsUTF8() + 9);
    EXPECT_FLOAT_EQ (fresh.getWindowScale(), 1.25f) << "a state without a size changed it";

    struct Case
    {
        const char* stored;
        float restored;
    };

    // Sizes are held between 1 and 2: 9 comes down to 2, while 0.1 and -3 come up to 1. Text that
    // gives no usable number, "nan" or "big", ends at 1 too.
    for (const auto& [stored, restored] : { Case { "1.75", 1.75f }, Case { "9", 2.0f }, Case { "0.1", 1.0f }, Case { "-3", 1.0f },
                                            Case { "nan", 1.0f }, Case { "big", 1.0f } })
    {
        const auto xml = juce::String (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMS windowScale=")") + stored
                         + R"("><PARAM id="reverb" value="25"/></PARAMS>)";
        const auto block = makeBlock (magic, (juce::int32) xml.getNumBytesAsUTF8(), xml);
        Processor processor;
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (processor.getWindowScale(), restored) << stored;
        // A damaged size is repaired on its own, without the parameters stored beside it being
        // refused.
        EXPECT_FLOAT_EQ (getParameter (processor, "reverb"), 25.0f) << stored;
    }
}
