// The VST3 module's message thread, through the module's own entry points: loaded, prepared
// and playing with no window open, no thread of the process wakes on a clock, while messages
// to the framework's message thread are still taken; and a window opens and closes both in a
// host that runs the framework's events on its own run loop and in one that does not.
//
// Wake-ups are counted (voluntary context switches), over a window of a second or two.

#include "ThreadWakeups.h"
#include "Vst3Hosting.h"
#include "XParentWindow.h"

#include <pluginterfaces/gui/iplugview.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace
{
using namespace Steinberg;

/** A component's teardown takes the framework's message-manager lock from this thread three
    times, each a message the message thread must run: it finishes only if they are taken. If
    it has not within a generous bound, the test fails and the process ends, as the teardown
    would never return. */
void tearDownTakingMessages (std::unique_ptr<vorn::test::PlayingPlugin>& player)
{
    auto done = std::async (std::launch::async, [&player] { player.reset(); });

    if (done.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the teardown waits on messages no thread takes";
        std::fflush (stdout);
        std::_Exit (1);
    }
}

struct Playing
{
    explicit Playing (vorn::test::LoadedModule& module)
        : player (std::make_unique<vorn::test::PlayingPlugin> (*module.factory))
    {
        started = player->start (256, false);
        audio = std::make_unique<vorn::test::PlayingThread> (256.0 / 48000.0, [this] { player->processBlock (in, out, 256, nullptr); });
    }

    ~Playing()
    {
        audio.reset();

        if (player != nullptr)
            tearDownTakingMessages (player);
    }

    std::vector<int> ownThreads() const { return { vorn::test::currentThreadId(), audio->id }; }

    std::unique_ptr<vorn::test::PlayingPlugin> player;
    std::vector<float> silence = std::vector<float> (256), output = std::vector<float> (256);
    float* in[2] { silence.data(), silence.data() };
    float* out[2] { output.data(), output.data() };
    bool started = false;
    std::unique_ptr<vorn::test::PlayingThread> audio;
};

TEST (VST3MessageThread, AnIdleModuleWakesNoThreadOnAClockAndStillTakesMessages)
{
    vorn::test::LoadedModule module;
    ASSERT_NE (module.factory, nullptr);

    {
        Playing playing (module);
        ASSERT_TRUE (playing.started);
        EXPECT_EQ (vorn::test::WakeUps (playing.ownThreads()).awakeOnAClock(), "");
    }

    // A second instance after the first has gone, as a host reopening a project makes one.
    Playing again (module);
    ASSERT_TRUE (again.started);
    EXPECT_EQ (vorn::test::WakeUps (again.ownThreads()).awakeOnAClock(), "");
}

/** A host's frame for the view, offering the host's run loop or not. Its loop is run by
    pump(), which calls the view's handlers for the descriptors that are ready. */
class HostFrame final : public IPlugFrame, public Linux::IRunLoop
{
public:
    explicit HostFrame (bool offerRunLoop)
        : withRunLoop (offerRunLoop)
    {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPlugFrame::iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }

        if (withRunLoop && FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override { return view->onSize (newSize); }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        handlers.push_back ({ handler, fd });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.first == handler; }),
                        handlers.end());
        return kResultTrue;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultFalse; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kResultFalse; }

    /** The host's loop, a number of times: waits up to 10 ms for a descriptor, then runs its
        handler. */
    void pump (int times)
    {
        for (int i = 0; i < times; ++i)
        {
            std::vector<pollfd> fds;

            for (const auto& handler : handlers)
                fds.push_back ({ handler.second, POLLIN, 0 });

            if (fds.empty())
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                continue;
            }

            if (::poll (fds.data(), (nfds_t) fds.size(), 10) <= 0)
                continue;

            const auto ready = handlers;

            for (size_t h = 0; h < ready.size(); ++h)
                if (fds[h].revents != 0)
                    ready[h].first->onFDIsSet (ready[h].second);
        }
    }

    const bool withRunLoop;
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
};

void opensAndClosesItsWindow (bool hostRunLoop)
{
    vorn::test::XParentWindow::standInForWindowManager();
    vorn::test::XParentWindow parent (800, 600);

    if (! parent.isOpen())
        GTEST_SKIP() << "no display";

    vorn::test::LoadedModule module;
    ASSERT_NE (module.factory, nullptr);
    Playing playing (module);
    ASSERT_TRUE (playing.started);

    HostFrame frame (hostRunLoop);

    for (int opening = 0; opening < 2; ++opening)
    {
        auto* view = playing.player->plugin.controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        view->setFrame (&frame);
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (parent.id()), kPlatformTypeX11EmbedWindowID), kResultTrue);
        frame.pump (30);
        EXPECT_EQ (parent.numChildren(), 1);

        // The host's run loop runs the framework's events now, and ours has stepped aside;
        // without one, ours runs them.
        EXPECT_EQ (frame.handlers.empty(), ! hostRunLoop);
        EXPECT_EQ (vorn::test::threadNamed ("Vorn messages"), ! hostRunLoop);

        EXPECT_EQ (view->removed(), kResultOk);
        frame.pump (10);
        EXPECT_TRUE (frame.handlers.empty());
        view->setFrame (nullptr);
        view->release();
        EXPECT_EQ (parent.numChildren(), 0);

        // With the window gone, ours runs the events again, and the framework's own thread,
        // which its view starts again as it goes, does not.
        EXPECT_TRUE (vorn::test::threadNamed ("Vorn messages"));
        EXPECT_EQ (vorn::test::WakeUps (playing.ownThreads()).awakeOnAClock(), "");
    }
}

// These need a display; the suite runs them under a virtual X server too.
TEST (VST3MessageThread, WindowOpensAndClosesInAHostThatRunsTheEventsOnItsOwnLoop) { opensAndClosesItsWindow (true); }

TEST (VST3MessageThread, WindowOpensAndClosesInAHostWithNoRunLoop) { opensAndClosesItsWindow (false); }
} // namespace
