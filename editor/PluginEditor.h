#pragma once

#include "../lookandfeel/KnobLookAndFeel.h"
#include "../lookandfeel/RoundedComboBoxLookAndFeel.h"
#include "../processor/PluginProcessor.h"
#include "PolledAttachments.h"
#include "WindowFace.h"

#include <array>

/** The plug-in window: the painted skin, ten knobs with editable value labels, the space
    selector, the picture of the selected space in a rounded frame, and the window's size.

    Everything sits on one face laid out at 800 x 600 (WindowFace), which the window scales
    to the size the user chose, from 100 % to 200 % (the menu on a right-click and the size
    button), on top of any scale the host or the desktop applies: the host is told the
    window's real size, and the layout is the same at every size.

    The window never listens to the parameters: a host changes them on its audio thread, and
    nothing may run there for the window's sake. Its timer reads them on the message thread
    instead (PolledAttachments.h), and so follows the space's picture and the stored size too.

    While a value is being typed, the keyboard focus stays with the value's editor, embedded in
    a host's window as in the standalone (globalFocusChanged).
*/
class VornLoFiConvolutionReverbAudioProcessorEditor : public juce::AudioProcessorEditor,
                                                      private juce::Timer,
                                                      private juce::FocusChangeListener
{
public:
    VornLoFiConvolutionReverbAudioProcessorEditor (VornLoFiConvolutionReverbAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~VornLoFiConvolutionReverbAudioProcessorEditor() override;

    void mouseDown (const juce::MouseEvent&) override;

    /** The size the window shows, a multiple of 800 x 600; a new one resizes the window and
        is kept with the instance's state. */
    float getWindowScale() const noexcept { return shownScale; }
    void setWindowScale (float scale);

    /** The window's sizes, the one in force ticked; choosing one sets it. */
    juce::PopupMenu createSizeMenu();

    /** The picture shown in the frame; invalid when the current space has none. */
    const vorn::ScaledArt& getSpacePicture() const noexcept { return face.getPicture(); }

    /** How often the window follows the parameters. */
    static constexpr int followHz = 30;

private:
    void timerCallback() override;
    void globalFocusChanged (juce::Component* focusedComponent) override;
    void initializeControls();
    void showScale (float scale);
    void updateSpaceImage (int spaceIndex);

    VornLoFiConvolutionReverbAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    WindowFace face;
    float shownScale = 0.0f;

    // One knob, its value label and its attachment for each row of the parameter table but
    // the space, in the layout's order.
    struct Control
    {
        juce::Slider knob;
        juce::Label value;
        std::unique_ptr<vorn::PolledSliderAttachment> attachment;
    };

    std::array<Control, 10> controls;

    std::unique_ptr<LargeKnobLookAndFeel> largeKnobLookAndFeel;
    std::unique_ptr<OutlineKnobLookAndFeel> outlineKnobLookAndFeel;

    juce::ComboBox spaceSelector;
    std::unique_ptr<vorn::PolledComboBoxAttachment> spaceAttachment;
    int shownSpace = -1;
    std::unique_ptr<RoundedComboBoxLookAndFeel> comboBoxLookAndFeel;

    juce::TextButton sizeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornLoFiConvolutionReverbAudioProcessorEditor)
};
