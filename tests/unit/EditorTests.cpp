// The plug-in window: its layout, the value labels, the space selector and its picture, and
// how the window copes with changes from other threads, with closing, and with its polling duty.

#include "GoldenContract.h"
#include "ImageDetail.h"
#include "TestSupport.h"

#include "editor/PluginEditor.h"
#include "engine/SpaceLibrary.h"
#include "processor/ParameterTable.h"

#include <BinaryData.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Editor = VornLoFiConvolutionReverbAudioProcessorEditor;

// The face's children in stacking order: ten knobs, their ten labels in the same order, the
// selector and the size button.
enum ControlIndex
{
    // Each value is also the child index of its knob, so this order has to match the order in
    // which the window adds its children.
    reverbControl,
    lofiControl,
    inputControl,
    predelayControl,
    lengthControl,
    widthControl,
    preampControl,
    noiseControl,
    flutterControl,
    outputControl,
    numControls
};

constexpr int firstLabel = numControls;
constexpr int selectorIndex = 2 * numControls;
constexpr int sizeButtonIndex = selectorIndex + 1;

// Spaces with short responses, so a load the window's poller may start stays quick.
constexpr int cardboardBoxFort = 20;
// These are zero-based values of the space parameter. The selector's item ids start at 1, so
// tinCan (27) is picked there with id 28.
constexpr int ceramicPitcher = 25;
constexpr int glassVase = 26;
constexpr int tinCan = 27;
constexpr int altoidsTin = 28;
constexpr int matchbox = 29;

// Throws instead of returning null, so a test never goes on with the wrong component. An index out
// of range gives a null child, which the cast passes through as null, so it ends in the same throw
// as a component of another type.
template <typename Type>
Type& child (juce::Component& parent, int index)
{
    if (auto* found = dynamic_cast<Type*> (parent.getChildComponent (index)))
        return *found;

    throw std::runtime_error ("child " + std::to_string (index) + " is missing or of another kind");
}

/** The picture bundled from "<space name>.png", looked up by its file name. */
juce::Image pictureOf (int space)
{
    const auto fileName = spaceNames[space] + ".png";

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // The two BinaryData arrays run in parallel: originalFilenames holds the real file name,
        // and namedResourceList at the same index holds the identifier that getNamedResource
        // takes.
        if (fileName == BinaryData::originalFilenames[i])
        {
            int size = 0;
            const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
            return juce::ImageFileFormat::loadFrom (data, (size_t) size);
        }
    }

    // A picture that isn't bundled comes back as an invalid image, which samePixels treats as
    // different from everything, so a missing resource fails a comparison.
    return {};
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Two invalid images count as different, or a window without a picture would match a picture
    // that was not found. The size check also keeps the reads from b inside its bounds, because
    // the loops below run over a's size.
    if (! a.isValid() || ! b.isValid() || a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;

    const juce::Image::BitmapData pixelsA (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pixelsB (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pixelsA.getPixelColour (x, y) != pixelsB.getPixelColour (x, y))
                return false;

    return true;
}

using Rgb = std::array<double, 3>;

// Averages red, green and blue separately on a scale of 0 to 255 and ignores alpha. The area must
// be non-empty and lie inside the image: the loop does not clip it, and the sums are divided by
// its full pixel count.
Rgb meanColour (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    Rgb sum {};

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto colour = pixels.getPixelColour (x, y);
            sum[0] += colour.getRed();
            sum[1] += colour.getGreen();
            sum[2] += colour.getBlue();
        }
    }

    for (auto& channel : sum)
        channel /= (double) (area.getWidth() * area.getHeight());

    return sum;
}

// Takes the worst channel rather than a sum: {10, 20, 30} against {12, 5, 30} gives 15.
double largestDifference (const Rgb& a, const Rgb& b)
{
    double largest = 0.0;

    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));

    return largest;
}

// Joins before returning, so the parameter has already changed when the caller goes on, while the
// message loop has not run in between. Tests use that gap to check what is still unchanged. The
// join also keeps the captured references valid for the thread's whole life.
void setFromHostThread (Processor& p, const char* id, float plainValue)
{
    std::thread host ([&] { setParameter (p, id, plainValue); });
    host.join();
}

using vorn::test::runMessageLoopFor;
} // namespace

/** Opens the window the way a host does: as the processor's active editor, and tells the
    processor before the window goes. */
class EditorWindow : public ::testing::Test
{
protected:
    // Also runs after a failed ASSERT has left a test early with its window open. After a test
    // that closed the window itself, closeEditor does nothing.
    void TearDown() override
    {
        closeEditor();
        processor.releaseResources();
    }

    Editor& openEditor()
    {
        // Close an open window before calling this again. createEditorIfNeeded returns the active
        // editor if there is one, and reset would then delete the very object it has just stored.
        editor.reset (processor.createEditorIfNeeded());

        if (auto* window = dynamic_cast<Editor*> (editor.get()))
            return *window;

        throw std::runtime_error ("the processor made no window of its own kind");
    }

    void closeEditor()
    {
        if (editor == nullptr)
            return;

        // Must come before the reset: it makes the processor forget its active editor, so the
        // processor keeps no pointer to a deleted window and the next createEditorIfNeeded builds
        // a new one.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    /** What the controls sit on: the window's one child. */
    juce::Component& face() { return *editor->getChildComponent (0); }

    template <typename Type>
    Type& control (int index)
    {
        return child<Type> (face(), index);
    }

    // Takes the knob's index, not the label's own: label (predelayControl) is child 10 + 3 = 13.
    juce::Label& label (int controlIndex) { return control<juce::Label> (firstLabel + controlIndex); }

    // Declared before editor, so that members are destroyed in the order the window needs: the
    // editor first, then the processor it refers to.
    Processor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// The layout as designed, at 100 %: one row per child of the face in stacking order.
struct Placement
{
    int child;
    juce::Rectangle<int> bounds;
};

const Placement designedLayout[] = {
    { reverbControl, { 44, 213, 200, 200 } },
    { lofiControl, { 556, 213, 200, 200 } },
    { inputControl, { 67, 524, 38, 38 } },
    { predelayControl, { 145, 524, 38, 38 } },
    { lengthControl, { 224, 524, 38, 38 } },
    { widthControl, { 302, 524, 38, 38 } },
    { preampControl, { 459, 524, 38, 38 } },
    { noiseControl, { 538, 524, 38, 38 } },
    { flutterControl, { 616, 524, 38, 38 } },
    { outputControl, { 695, 524, 38, 38 } },
    { firstLabel + reverbControl, { 84, 185, 120, 20 } },
    { firstLabel + lofiControl, { 596, 185, 120, 20 } },
    { firstLabel + inputControl, { 52, 506, 68, 18 } },
    { firstLabel + predelayControl, { 130, 506, 68, 18 } },
    { firstLabel + lengthControl, { 209, 506, 68, 18 } },
    { firstLabel + widthControl, { 287, 506, 68, 18 } },
    { firstLabel + preampControl, { 444, 506, 68, 18 } },
    { firstLabel + noiseControl, { 523, 506, 68, 18 } },
    { firstLabel + flutterControl, { 601, 506, 68, 18 } },
    { firstLabel + outputControl, { 680, 506, 68, 18 } },
    { selectorIndex, { 239, 111, 320, 44 } },
    { sizeButtonIndex, { 704, 66, 64, 20 } },
};

// At every size the window is the layout multiplied: its own size, and where each control
// lands in the window's coordinates (what a click reaches).
TEST_F (EditorWindow, EveryControlSitsAtTheLayoutMultipliedBySize)
{
    for (const auto scale : { 1.0f, 1.25f, 1.5f, 1.75f, 2.0f })
    {
        SCOPED_TRACE ("at " + std::to_string (scale));
        processor.setWindowScale (scale);
        auto& window = openEditor();

        EXPECT_EQ (window.getWindowScale(), scale);
        EXPECT_EQ (window.getWidth(), juce::roundToInt (800 * scale));
        EXPECT_EQ (window.getHeight(), juce::roundToInt (600 * scale));
        EXPECT_FALSE (window.isResizable());
        ASSERT_EQ (window.getNumChildComponents(), 1);
        ASSERT_EQ (face().getNumChildComponents(), sizeButtonIndex + 1);

        for (const auto& [index, bounds] : designedLayout)
        {
            auto* placed = face().getChildComponent (index);
            const auto inWindow = window.getLocalArea (placed, placed->getLocalBounds().toFloat());
            const auto expected = bounds.toFloat() * scale;

            for (const auto& [got, wanted] : { std::pair { inWindow.getX(), expected.getX() },
                                               { inWindow.getY(), expected.getY() },
                                               { inWindow.getRight(), expected.getRight() },
                                               { inWindow.getBottom(), expected.getBottom() } })
                EXPECT_NEAR (got, wanted, 0.01f) << "child " << index << " at " << inWindow.toString();
        }

        for (int i = 0; i < numControls; ++i)
        {
            EXPECT_NO_THROW (control<juce::Slider> (i));
            EXPECT_NO_THROW (label (i));
        }

        EXPECT_NO_THROW (control<juce::ComboBox> (selectorIndex));
        EXPECT_EQ (control<juce::TextButton> (sizeButtonIndex).getButtonText().toStdString(),
                   std::to_string (juce::roundToInt (scale * 100)) + " %");

        closeEditor();
    }
}

TEST_F (EditorWindow, LabelsShowTheDefaultsWithTwoDecimalsAndUnit)
{
    openEditor();

    // Listed in ControlIndex order, which is also the order of the labels.
    const char* const defaults[numControls] = { "50.00 %",  "0.00 %",  "0.00 dB", "20.00 ms", "100.00 %",
                                                "100.00 %", "0.00 dB", "0.00 %",  "0.00 %",   "0.00 dB" };

    for (int i = 0; i < numControls; ++i)
        EXPECT_EQ (label (i).getText().toStdString(), defaults[i]) << "label " << i;
}

TEST_F (EditorWindow, LabelsShowValuesSetBeforeOpening)
{
    struct Case
    {
        int controlIndex;
        const char* id;
        float value;
        const char* shown;
    };

    const Case cases[] = {
        { inputControl, vorn::parameterIds::input, -3.5f, "-3.50 dB" },
        { lofiControl, vorn::parameterIds::lofi, 33.3f, "33.30 %" },
        { predelayControl, vorn::parameterIds::predelay, 200.0f, "200.00 ms" },
    };

    // The values are set before the window exists and no message loop runs before the checks, so
    // the labels must be right as soon as the window is built, without waiting for its timer.
    for (const auto& c : cases)
        setParameter (processor, c.id, c.value);

    openEditor();

    for (const auto& c : cases)
        EXPECT_EQ (label (c.controlIndex).getText().toStdString(), c.shown) << c.id;
}

TEST_F (EditorWindow, TypedValuesReachTheParameterThroughTheKnob)
{
    struct Case
    {
        int controlIndex;
        const char* id;
        float before;
        const char* typed;
        float value;
        const char* shown;
    };

    // The expected values show the reading rules. The number ends at the first character that
    // doesn't fit, so "12,5 %" gives 12. The unit is ignored, so "12.5 dB" sets noise to 12.5 %.
    // Text without a number counts as 0, and the knob's range is applied last: "abc" becomes 0 %
    // for reverb but 1 ms for predelay, whose lowest value is 1.
    const Case cases[] = {
        { reverbControl, vorn::parameterIds::reverb, 50.0f, "75", 75.0f, "75.00 %" },
        { reverbControl, vorn::parameterIds::reverb, 50.0f, "12,5 %", 12.0f, "12.00 %" },
        { reverbControl, vorn::parameterIds::reverb, 50.0f, "500", 100.0f, "100.00 %" },
        { reverbControl, vorn::parameterIds::reverb, 50.0f, "abc", 0.0f, "0.00 %" },
        { predelayControl, vorn::parameterIds::predelay, 20.0f, "abc", 1.0f, "1.00 ms" },
        { inputControl, vorn::parameterIds::input, 0.0f, "-30 dB", -24.0f, "-24.00 dB" },
        { noiseControl, vorn::parameterIds::noise, 0.0f, "12.5 dB", 12.5f, "12.50 %" },
        { reverbControl, vorn::parameterIds::reverb, 50.0f, "nan %", 0.0f, "0.00 %" },
        { inputControl, vorn::parameterIds::input, 0.0f, "-inf", -24.0f, "-24.00 dB" },
        // A typed value the knob already has, or one it limits to the value it has, changes
        // nothing, and the label still shows the value, never the typed text.
        { reverbControl, vorn::parameterIds::reverb, 50.0f, "50", 50.0f, "50.00 %" },
        { lengthControl, vorn::parameterIds::length, 100.0f, "250", 100.0f, "100.00 %" },
        { inputControl, vorn::parameterIds::input, 0.0f, "zz", 0.0f, "0.00 dB" },
        { predelayControl, vorn::parameterIds::predelay, 1.0f, "-5 ms", 1.0f, "1.00 ms" },
        { outputControl, vorn::parameterIds::output, -6.0f, "-6.000 dB", -6.0f, "-6.00 dB" },
    };

    openEditor();

    // Set as the label's text, and typed into its editor and committed, as a user does.
    for (const auto typedIntoEditor : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.id) + " typed \"" + c.typed + "\"" + (typedIntoEditor ? " into the editor" : ""));
            // Each case needs its own starting value, because the case before it, or the first
            // round of the same table, left its result in the parameter.
            setParameter (processor, c.id, c.before);
            runMessageLoopFor (100); // the window follows the parameter on its timer
            auto& shown = label (c.controlIndex);

            if (typedIntoEditor)
            {
                shown.showEditor();
                ASSERT_NE (shown.getCurrentTextEditor(), nullptr);
                // Sets the text without a change message. It takes effect when hideEditor is
                // called with false, which keeps the editor's contents instead of discarding them.
                shown.getCurrentTextEditor()->setText (c.typed, false);
                shown.hideEditor (false);
            }
            else
            {
                // The synchronous notification calls the label's listeners before setText returns,
                // so the checks below need no message loop.
                shown.setText (c.typed, juce::sendNotificationSync);
            }

            EXPECT_NEAR (getParameter (processor, c.id), c.value, 1.0e-3f);
            EXPECT_EQ (shown.getText().toStdString(), c.shown);
        }
    }
}

TEST_F (EditorWindow, SelectorListsEverySpaceInParameterOrder)
{
    openEditor();
    auto& selector = control<juce::ComboBox> (selectorIndex);

    // Asserted first because the loop reads that many items and golden names.
    ASSERT_EQ (selector.getNumItems(), vorn::numSpaces);

    for (int i = 0; i < vorn::numSpaces; ++i)
    {
        // A ComboBox reserves id 0 for "nothing selected", so the ids are the parameter's values
        // plus one.
        EXPECT_EQ (selector.getItemId (i), i + 1);
        EXPECT_EQ (selector.getItemText (i).toStdString(), vorn::golden::spaceNames[(size_t) i]);
    }
}

TEST_F (EditorWindow, OpensOnTheCurrentSpaceAndItsPicture)
{
    for (const auto space : { 0, 4 })
    {
        SCOPED_TRACE ("space " + std::to_string (space));
        setParameter (processor, vorn::parameterIds::space, (float) space);

        auto& window = openEditor();
        EXPECT_EQ (control<juce::ComboBox> (selectorIndex).getSelectedId(), space + 1);
        EXPECT_TRUE (samePixels (window.getSpacePicture().forPixelScale (1.0f), pictureOf (space)));

        closeEditor();
    }
}

TEST_F (EditorWindow, PickedSpaceSetsTheParameterAndThePictureFollowsOnTheMessageLoop)
{
    auto& window = openEditor();
    const auto before = window.getSpacePicture().forPixelScale (1.0f);

    control<juce::ComboBox> (selectorIndex).setSelectedId (tinCan + 1, juce::sendNotificationSync);

    EXPECT_EQ ((int) getParameter (processor, vorn::parameterIds::space), tinCan);
    EXPECT_EQ (window.getSpacePicture().forPixelScale (1.0f).getPixelData(), before.getPixelData());

    ASSERT_TRUE (
        runMessageLoopUntil ([&] { return window.getSpacePicture().forPixelScale (1.0f).getPixelData() != before.getPixelData(); }, 1000));
    EXPECT_TRUE (samePixels (window.getSpacePicture().forPixelScale (1.0f), pictureOf (tinCan)));
}

TEST_F (EditorWindow, TwoQuickChangesEndOnTheSecondPicture)
{
    auto& window = openEditor();

    setParameter (processor, vorn::parameterIds::space, (float) ceramicPitcher);
    setParameter (processor, vorn::parameterIds::space, (float) glassVase);
    runMessageLoopFor (50);

    EXPECT_TRUE (samePixels (window.getSpacePicture().forPixelScale (1.0f), pictureOf (glassVase)));
}

TEST_F (EditorWindow, ChangeFromAnotherThreadReachesThePictureOnTheMessageThread)
{
    auto& window = openEditor();
    const auto before = window.getSpacePicture().forPixelScale (1.0f);

    setFromHostThread (processor, vorn::parameterIds::space, (float) cardboardBoxFort);
    EXPECT_EQ (window.getSpacePicture().forPixelScale (1.0f).getPixelData(), before.getPixelData());

    ASSERT_TRUE (
        runMessageLoopUntil ([&] { return window.getSpacePicture().forPixelScale (1.0f).getPixelData() != before.getPixelData(); }, 1000));
    EXPECT_TRUE (samePixels (window.getSpacePicture().forPixelScale (1.0f), pictureOf (cardboardBoxFort)));
}

// A closed window must never be reached again: not through the parameters it followed, and
// not by its timer or anything it set going before it closed. Each window here lives in
// storage that is overwritten once it is gone, so reaching it crashes, and the run in its
// own process fails.
class ClosedEditorWindow : public EditorWindow
{
protected:
    template <typename Body>
    void expectSurvives (Body&& body)
    {
        // In this style the child process starts the test program afresh and runs this test up to
        // the statement below, instead of continuing from a bare fork, which would lack the other
        // threads of the parent.
        GTEST_FLAG_SET (death_test_style, "threadsafe");
        // The body runs only in the child process, and its effects never reach this one. Reaching
        // exit (0) is the whole success criterion, so an EXPECT failing inside a body would not
        // fail the test; only a crash or another exit code does.
        EXPECT_EXIT (
            {
                body();
                std::exit (0);
            },
            ::testing::ExitedWithCode (0), "");
    }

    void openAndClose (const std::function<void()>& whileOpen = {})
    {
        // Built straight into the storage, not through createEditorIfNeeded, so the processor
        // never has it as its active editor and closeEditor plays no part. In return the
        // destructor must be called by hand.
        auto* window = new (storage.data()) Editor (processor, processor.apvts);

        // No message loop runs between this call and the destructor, so whatever whileOpen sets
        // going is still pending when the window dies.
        if (whileOpen)
            whileOpen();

        window->~Editor();
        // Wipes the virtual table pointer and the members, so a late call finds garbage instead of
        // leftovers that still look like a living window.
        storage.fill (std::byte { 0xA5 });
    }

    // Each openAndClose uses the same bytes again, so only one window can live here at a time.
    alignas (Editor) std::array<std::byte, sizeof (Editor)> storage {};
};

TEST_F (ClosedEditorWindow, LeavesNoSpaceListenerBehind)
{
    expectSurvives (
        [this]
        {
            // Repeated, so that a listener left behind by any of the windows would be called by
            // the changes below.
            for (int i = 0; i < 3; ++i)
                openAndClose();

            // One change from the message thread and one from another, each to a different space,
            // then a run of the message loop for anything they post.
            setParameter (processor, vorn::parameterIds::space, (float) matchbox);
            setFromHostThread (processor, vorn::parameterIds::space, (float) altoidsTin);
            runMessageLoopFor (50);
        });
}

// A size menu outlives the window it came from (a host may close the window while the menu
// is up): a size chosen from it afterwards reaches nothing.
TEST_F (ClosedEditorWindow, IgnoresASizeChosenFromAMenuItOpenedBeforeClosing)
{
    expectSurvives (
        [this]
        {
            juce::PopupMenu menu;
            openAndClose ([&] { menu = reinterpret_cast<Editor*> (storage.data())->createSizeMenu(); });

            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                if (it.getItem().action != nullptr)
                    it.getItem().action();

            std::exit (processor.getWindowScale() == 1.0f ? 0 : 3);
        });
}

// The window does no engine work: with it open, a change parked by automation is still taken
// by the loader's own thread, and once the processor is released nothing takes it.
TEST_F (EditorWindow, AParkedSpaceIsTakenByTheLoaderWithTheWindowOpen)
{
    setParameter (processor, vorn::parameterIds::space, (float) matchbox);
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    openEditor();
    // Confirms that the processor itself regards the window as open, which is the condition this
    // test is about.
    ASSERT_EQ (processor.getActiveEditor(), editor.get());

    const auto& engine = processor.getEngine();
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);

    setFromHostThread (processor, vorn::parameterIds::space, (float) tinCan);
    // isLoading stays true while a change waits to be taken, so its turning false shows that the
    // loader's thread picked the space up.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! engine.isLoading(); }, 400));
    // The loaded response goes into service only when a block is processed, so the crossfade
    // cannot be seen before this call.
    processor.processBlock (block, midi);
    EXPECT_TRUE (processor.getEngine().isSwitching());

    // With the window closed and the processor released nothing polls any more.
    closeEditor();
    processor.releaseResources();
    // Parks one more change after the release. It must still be waiting after 300 ms of message
    // loop, which shows that no timer or thread took it.
    setFromHostThread (processor, vorn::parameterIds::space, (float) matchbox);
    runMessageLoopFor (300);
    EXPECT_TRUE (engine.isLoading());
}

// Set VORN_WRITE_SNAPSHOT to a file path to keep the rendered window as a PNG.
TEST_F (EditorWindow, SnapshotShowsTheSpacePictureInTheSkinsFrame)
{
    auto& window = openEditor();
    const auto snapshot = window.createComponentSnapshot (window.getLocalBounds());

    const auto path = juce::SystemStats::getEnvironmentVariable ("VORN_WRITE_SNAPSHOT", {});

    if (path.isNotEmpty())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.deleteFile();

        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk()) << path.toStdString();
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (snapshot, stream));
    }

    ASSERT_EQ (snapshot.getWidth(), 800);
    ASSERT_EQ (snapshot.getHeight(), 600);

    // The skin's picture frame covers x 237..563 and y 174.5..500.5 of the window. Compare
    // the average colour of a patch in its middle with the same patch of the picture and of
    // the skin's own empty panel.
    const juce::Rectangle<float> frame (237.05f, 174.55f, 325.95f, 325.95f);
    const juce::Rectangle<int> patch (380, 320, 40, 40);

    const auto picture = pictureOf (0);
    ASSERT_TRUE (picture.isValid());
    const auto toPicture = (float) picture.getWidth() / frame.getWidth();
    const auto picturePatch =
        juce::Rectangle<float> (((float) patch.getX() - frame.getX()) * toPicture, ((float) patch.getY() - frame.getY()) * toPicture,
                                (float) patch.getWidth() * toPicture, (float) patch.getHeight() * toPicture)
            .toNearestInt();

    const auto skin = juce::ImageFileFormat::loadFrom (BinaryData::Vorn_Skin_png, (size_t) BinaryData::Vorn_Skin_pngSize);
    ASSERT_EQ (skin.getWidth(), 800);
    const auto skinPatch = patch;

    const auto shown = meanColour (snapshot, patch);
    const auto expected = meanColour (picture, picturePatch);
    const auto emptyPanel = meanColour (skin, skinPatch);

    ASSERT_GT (largestDifference (expected, emptyPanel), 40.0) << "the patch cannot tell picture from panel";
    EXPECT_LT (largestDifference (shown, expected), 12.0);
}

// At twice the size, whether the user chose it or the host's pixels ask for it, the skin and
// the picture are drawn from their twice-size rasters: they hold fine detail that even a
// bicubic enlargement of the window at 100 % lacks. Areas in the layout's coordinates: the
// title on the skin, and the middle of the picture.
TEST_F (EditorWindow, AtTwiceTheSizeTheSkinAndPictureHaveDetailAnEnlargementLacks)
{
    const juce::Rectangle<int> title (140, 20, 540, 70), picture (260, 200, 280, 280);

    auto& atOneTimes = openEditor();
    const auto enlarged = vorn::test::enlargeTwiceBicubic (atOneTimes.createComponentSnapshot (atOneTimes.getLocalBounds()));
    const auto hostScaled = atOneTimes.createComponentSnapshot (atOneTimes.getLocalBounds(), true, 2.0f);
    closeEditor();

    processor.setWindowScale (2.0f);
    auto& atTwice = openEditor();
    const auto userScaled = atTwice.createComponentSnapshot (atTwice.getLocalBounds());

    for (const auto& [name, drawn] : { std::pair { "the user's 200 %", &userScaled }, std::pair { "the host's 2x", &hostScaled } })
    {
        ASSERT_EQ (drawn->getBounds(), enlarged.getBounds()) << name;

        for (const auto& [areaName, area] : { std::pair { "title", title }, std::pair { "picture", picture } })
        {
            const auto sharp = vorn::test::detailEnergy (*drawn, area * 2), soft = vorn::test::detailEnergy (enlarged, area * 2);
            EXPECT_GT (sharp, 2.5 * soft) << name << ", " << areaName << ": " << sharp << " against " << soft;
        }
    }
}

// The size menu lists every size with the one in force ticked; a choice resizes the window,
// and the size outlives the window and follows a state restored while it is open.
TEST_F (EditorWindow, TheSizeMenuSetsASizeThatOutlivesTheWindow)
{
    const auto menuItems = [] (Editor& window)
    {
        std::vector<std::pair<std::string, bool>> items;
        std::map<std::string, std::function<void()>> actions;

        const auto menu = window.createSizeMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (! item.isSectionHeader)
            {
                items.emplace_back (item.text.toStdString(), item.isTicked);
                actions[item.text.toStdString()] = item.action;
            }
        }

        return std::pair { items, actions };
    };

    auto& window = openEditor();
    auto [items, actions] = menuItems (window);
    const std::vector<std::pair<std::string, bool>> listed {
        { "100 %", true }, { "125 %", false }, { "150 %", false }, { "175 %", false }, { "200 %", false },
    };
    EXPECT_EQ (items, listed);

    ASSERT_TRUE (actions["150 %"] != nullptr);
    actions["150 %"]();
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (0, 0, 1200, 900));
    EXPECT_FLOAT_EQ (processor.getWindowScale(), 1.5f);
    EXPECT_TRUE (menuItems (window).first[2].second);

    closeEditor();
    EXPECT_EQ (openEditor().getBounds(), juce::Rectangle<int> (0, 0, 1200, 900));

    Processor saved;
    saved.setWindowScale (1.75f);
    juce::MemoryBlock state;
    saved.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (runMessageLoopUntil ([this] { return editor->getWidth() == 1400; }, 1000));
    EXPECT_EQ (editor->getHeight(), 1050);
}

namespace
{
/** The gestures a host is told of, as begin and end counts, and the values in between. */
struct HostGestures final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }

    int begun = 0, ended = 0, changes = 0;
};

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, int clicks = 1, bool dragged = false,
                          int buttons = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             juce::ModifierKeys (buttons),
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             position,
             now,
             clicks,
             dragged };
}
} // namespace

// Each way of changing a knob is one gesture at the host, begun before its values and ended
// after them: a wheel turn, a drag, a double-click back to the default and a typed value.
TEST_F (EditorWindow, EveryEditOfAKnobIsOneGestureAtTheHost)
{
    openEditor();
    auto& knob = control<juce::Slider> (reverbControl);
    const auto centre = knob.getLocalBounds().getCentre().toFloat();

    const std::pair<const char*, std::function<void()>> edits[] = {
        { "a wheel turn",
          [&]
          {
              juce::MouseWheelDetails wheel {};
              wheel.deltaY = 0.2f;
              knob.mouseWheelMove (mouseAt (knob, centre, 0, false, juce::ModifierKeys::noModifiers), wheel);
          } },
        { "a drag",
          [&]
          {
              knob.mouseDown (mouseAt (knob, centre));
              for (int step = 1; step <= 5; ++step)
                  knob.mouseDrag (mouseAt (knob, centre.translated (0.0f, -8.0f * (float) step), 1, true));
              knob.mouseUp (mouseAt (knob, centre.translated (0.0f, -40.0f), 1, true));
          } },
        { "a double-click", [&] { knob.mouseDoubleClick (mouseAt (knob, centre, 2)); } },
        { "a typed value", [&] { label (reverbControl).setText ("12", juce::sendNotificationSync); } },
    };

    for (const auto& [what, edit] : edits)
    {
        SCOPED_TRACE (what);
        setParameter (processor, vorn::parameterIds::reverb, 70.0f);
        runMessageLoopFor (100);

        HostGestures host;
        processor.addListener (&host);
        edit();
        processor.removeListener (&host);

        EXPECT_NE (getParameter (processor, vorn::parameterIds::reverb), 70.0f) << "the edit changed nothing";
        EXPECT_GE (host.changes, 1);
        EXPECT_EQ (host.begun, 1);
        EXPECT_EQ (host.ended, 1);
    }
}

// The space list shows the rooms and the small objects in two labelled columns, every item on
// a 768-pixel-high screen at once, with the items' IDs and order as the parameter has them.
TEST_F (EditorWindow, TheSpaceListShowsRoomsAndObjectsInTwoColumnsThatFitAScreen)
{
    openEditor();
    auto& selector = control<juce::ComboBox> (selectorIndex);

    std::vector<std::vector<std::string>> columns (1);
    std::vector<int> ids;

    for (juce::PopupMenu::MenuItemIterator it (*selector.getRootMenu()); it.next();)
    {
        const auto& item = it.getItem();
        columns.back().push_back ((item.isSectionHeader ? "# " : "") + item.text.toStdString());

        if (item.itemID != 0)
            ids.push_back (item.itemID);

        if (item.shouldBreakAfter)
            columns.emplace_back();
    }

    ASSERT_EQ (columns.size(), 2u);
    EXPECT_EQ (columns[0].front(), "# Rooms");
    EXPECT_EQ (columns[1].front(), "# Small objects");
    EXPECT_EQ (columns[0].size(), 21u);
    EXPECT_EQ (columns[1].size(), 11u);
    EXPECT_EQ (columns[1][1], "Cardboard Box Fort");

    std::vector<int> inOrder ((size_t) vorn::numSpaces);
    std::iota (inOrder.begin(), inOrder.end(), 1);
    EXPECT_EQ (ids, inOrder);

    juce::Label label;
    const auto options = selector.getLookAndFeel().getOptionsForComboBoxPopupMenu (selector, label);
    EXPECT_GE (options.getMaximumNumColumns(), 2);

    // The longest column, its rows and the menu's border, at the largest window that fits.
    const auto rows = (int) std::max (columns[0].size(), columns[1].size());
    EXPECT_LE (rows * options.getStandardItemHeight() + 16, 768 - 48) << "a taskbar's worth below the list";
}
