// The controller's view as hosts see it: the framework's, with the message thread handed over
// around attached, removed and the last release. Attached to a frame that offers the host's
// run loop, the framework's view moves its events onto the host's thread; when removed, it
// leaves them to no one until its last view goes and it starts its own thread again. Our
// message thread stops for the first, and runs again after the second.

#include "EditorView.h"

#include "RefCounted.h"

#include "../shared/MessageThread.h"

#include <utility>

using namespace Steinberg;

namespace vorn::vst3
{
namespace
{
bool offersRunLoop (IPlugFrame* frame)
{
#if defined(__linux__) || defined(__FreeBSD__)
    Linux::IRunLoop* runLoop = nullptr;

    if (frame == nullptr || frame->queryInterface (Linux::IRunLoop::iid, (void**) &runLoop) != kResultOk || runLoop == nullptr)
        return false;

    runLoop->release();
    return true;
#else
    (void) frame;
    return false;
#endif
}

class EditorView final : public RefCounted<IPlugView>
{
public:
    explicit EditorView (IPlugView* frameworkViewToWrap)
        : view (frameworkViewToWrap)
    {}

    ~EditorView() override
    {
        callFrameworkWindow ([this] { view->release(); }, [this] { return std::exchange (onHostLoop, false) ? -1 : 0; });
    }

    tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
    {
        QUERY_INTERFACE (queriedIid, obj, FUnknown::iid, IPlugView)
        QUERY_INTERFACE (queriedIid, obj, IPlugView::iid, IPlugView)
        return view->queryInterface (queriedIid, obj);
    }

    tresult PLUGIN_API attached (void* parent, FIDString type) override
    {
        tresult result = kResultFalse;
        callFrameworkWindow ([&] { result = view->attached (parent, type); },
                             [&]
                             {
                                 const auto nowOnHostLoop = result == kResultTrue && offersRunLoop (frame);
                                 const auto change = (int) nowOnHostLoop - (int) onHostLoop;
                                 onHostLoop = nowOnHostLoop;
                                 return change;
                             });
        return result;
    }

    tresult PLUGIN_API removed() override
    {
        tresult result = kResultFalse;
        callFrameworkWindow ([&] { result = view->removed(); }, [this] { return std::exchange (onHostLoop, false) ? -1 : 0; });
        return result;
    }

    tresult PLUGIN_API setFrame (IPlugFrame* newFrame) override
    {
        frame = newFrame;
        return view->setFrame (newFrame);
    }

    tresult PLUGIN_API isPlatformTypeSupported (FIDString type) override { return view->isPlatformTypeSupported (type); }
    tresult PLUGIN_API onWheel (float distance) override { return view->onWheel (distance); }
    tresult PLUGIN_API onKeyDown (char16 key, int16 keyCode, int16 modifiers) override { return view->onKeyDown (key, keyCode, modifiers); }
    tresult PLUGIN_API onKeyUp (char16 key, int16 keyCode, int16 modifiers) override { return view->onKeyUp (key, keyCode, modifiers); }
    tresult PLUGIN_API getSize (ViewRect* size) override { return view->getSize (size); }
    tresult PLUGIN_API onSize (ViewRect* newSize) override { return view->onSize (newSize); }
    tresult PLUGIN_API onFocus (TBool state) override { return view->onFocus (state); }
    tresult PLUGIN_API canResize() override { return view->canResize(); }
    tresult PLUGIN_API checkSizeConstraint (ViewRect* rect) override { return view->checkSizeConstraint (rect); }

private:
    // Made after the framework's view, gone after it.
    MessageThreadHold messageThread;
    IPlugView* view;
    IPlugFrame* frame = nullptr;
    bool onHostLoop = false;
};
} // namespace

IPlugView* wrapView (IPlugView* frameworkView) { return frameworkView != nullptr ? new EditorView (frameworkView) : nullptr; }
} // namespace vorn::vst3
