// The LV2 module's message thread, through the module's own entry points: an instance made,
// activated and playing with no UI open wakes no thread of the process on a clock, while the
// framework's messages are still taken; and a UI embedded in a host's X window opens, runs on
// the host's idle calls and closes, again and again, with ours back and quiet after each.
//
// Wake-ups are counted (voluntary context switches), over a window of a second or two.

#include "Lv2Hosting.h"
#include "ThreadWakeups.h"
#include "XParentWindow.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using vorn::test::HostFeatures;
using vorn::test::LoadedLv2;

constexpr uint32_t cycle = 256;

/** An instance played in real time by a host's audio thread. */
struct Playing
{
    Playing (const LV2_Descriptor& descriptor, HostFeatures& features)
        : plugin (descriptor, features)
    {
        if (plugin.instance != nullptr)
            audio = std::make_unique<vorn::test::PlayingThread> (cycle / 48000.0, [this] { plugin.run (cycle); });
    }

    std::vector<int> ownThreads() const { return { vorn::test::currentThreadId(), audio != nullptr ? audio->id.load() : 0 }; }

    vorn::test::ConnectedLv2 plugin;
    std::unique_ptr<vorn::test::PlayingThread> audio;
};

void playsQuietlyAndTakesMessages (const LV2_Descriptor& descriptor, HostFeatures& features)
{
    Playing playing (descriptor, features);
    ASSERT_NE (playing.plugin.instance, nullptr);
    const vorn::test::WakeUps made (playing.ownThreads());
    EXPECT_EQ (made.awakeOnAClock(), "");

    // The framework's timers (the parameter state's runs at least twice a second) reach the
    // message thread as messages. Ours wakes for each; one it woke for and left untaken would
    // wake it again at once, past the bound above.
    EXPECT_GE (made.of ("Vorn messages"), 2);
}

class LV2MessageThread : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (module.descriptor, nullptr);
        ASSERT_NE (module.uiDescriptor, nullptr);
    }

    LoadedLv2 module;
    HostFeatures features;
};

TEST_F (LV2MessageThread, AnIdleInstanceWakesNoThreadOnAClockAndStillTakesMessages)
{
    playsQuietlyAndTakesMessages (*module.descriptor, features);

    // A second instance after the first has gone, as a host reopening a session makes one.
    playsQuietlyAndTakesMessages (*module.descriptor, features);
}

/** A host's UI for an instance, embedded in the host's window, with the features the
    framework's UI asks for (the instance, the parent window, the URID map); the host drives it
    through its idle interface. */
class HostUi
{
public:
    HostUi (const LV2UI_Descriptor& descriptorToUse, LV2_Handle instance, unsigned long parentWindow, HostFeatures& features)
        : descriptor (descriptorToUse),
          instanceFeature { LV2_INSTANCE_ACCESS_URI, instance },
          parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parentWindow) },
          mapFeature { LV2_URID__map, &features.map }
    {
        handle = descriptor.instantiate (&descriptor, "https://ostrel.audio/plugins/vorn-lofi-convolution-reverb", "", write, this, &widget,
                                         featureList);

        if (descriptor.extension_data != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (descriptor.extension_data (LV2_UI__idleInterface));
    }

    ~HostUi() { close(); }

    /** The host's idle calls, 10 ms apart, as a host's UI thread makes them. */
    void idleFor (int times)
    {
        for (int i = 0; i < times && handle != nullptr && idle != nullptr; ++i)
        {
            idle->idle (handle);
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    void close()
    {
        if (handle != nullptr)
            descriptor.cleanup (handle);

        handle = nullptr;
    }

    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;

private:
    static void write (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {}

    const LV2UI_Descriptor& descriptor;
    LV2_Feature instanceFeature, parentFeature, mapFeature;
    const LV2_Feature* featureList[4] { &instanceFeature, &parentFeature, &mapFeature, nullptr };
    LV2UI_Widget widget = nullptr;
};

// These need a display; the suite runs them under a virtual X server too.
TEST_F (LV2MessageThread, UiOpensInAHostsWindowRunsOnItsIdleCallsAndClosesAgainAndAgain)
{
    vorn::test::XParentWindow::standInForWindowManager();
    vorn::test::XParentWindow parent (800, 600);

    if (! parent.isOpen())
        GTEST_SKIP() << "no display";

    Playing playing (*module.descriptor, features);
    ASSERT_NE (playing.plugin.instance, nullptr);

    for (int opening = 0; opening < 3; ++opening)
    {
        HostUi ui (*module.uiDescriptor, playing.plugin.instance, parent.id(), features);
        ASSERT_NE (ui.handle, nullptr);
        ASSERT_NE (ui.idle, nullptr);
        ui.idleFor (30);
        EXPECT_EQ (parent.numChildren(), 1);

        // The host's idle calls run the framework's events while the UI is open, on the host's
        // thread; ours has stepped aside, so that only one thread dispatches.
        EXPECT_FALSE (vorn::test::threadNamed ("Vorn messages"));

        ui.close();
        EXPECT_EQ (parent.numChildren(), 0);

        // With the UI gone, ours runs the events again, and the framework's own thread, which
        // its UI starts again as it goes, does not.
        EXPECT_TRUE (vorn::test::threadNamed ("Vorn messages"));
        EXPECT_EQ (vorn::test::WakeUps (playing.ownThreads()).awakeOnAClock(), "");
    }
}

// Two instances' UIs open at once: ours stays aside until the host drives neither.
TEST_F (LV2MessageThread, UisOfTwoInstancesOpenTogetherAndOursReturnsOnlyAfterTheLast)
{
    vorn::test::XParentWindow::standInForWindowManager();
    vorn::test::XParentWindow firstParent (800, 600), secondParent (800, 600);

    if (! firstParent.isOpen() || ! secondParent.isOpen())
        GTEST_SKIP() << "no display";

    Playing first (*module.descriptor, features), second (*module.descriptor, features);
    ASSERT_NE (first.plugin.instance, nullptr);
    ASSERT_NE (second.plugin.instance, nullptr);

    HostUi firstUi (*module.uiDescriptor, first.plugin.instance, firstParent.id(), features);
    HostUi secondUi (*module.uiDescriptor, second.plugin.instance, secondParent.id(), features);
    ASSERT_NE (firstUi.handle, nullptr);
    ASSERT_NE (secondUi.handle, nullptr);
    firstUi.idleFor (10);
    secondUi.idleFor (10);
    EXPECT_EQ (firstParent.numChildren(), 1);
    EXPECT_EQ (secondParent.numChildren(), 1);

    firstUi.close();
    secondUi.idleFor (10);
    EXPECT_EQ (firstParent.numChildren(), 0);
    EXPECT_FALSE (vorn::test::threadNamed ("Vorn messages"));

    secondUi.close();
    EXPECT_EQ (secondParent.numChildren(), 0);
    EXPECT_TRUE (vorn::test::threadNamed ("Vorn messages"));
    EXPECT_EQ (vorn::test::WakeUps ({ vorn::test::currentThreadId(), first.audio->id.load(), second.audio->id.load() }).awakeOnAClock(),
               "");
}
} // namespace
