// Walks the bundle's VST3 factory through the interface headers that JUCE ships, the way a
// host's scanner does, without JUCE's hosting layer in between.
#include "Vst3Module.h"
#include "Vst3ParameterId.h"

#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/gui/iplugview.h>

#include "X11TestWindow.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace kestrine::test;

namespace
{
    using namespace Steinberg;

    // Checks a fixed-size char field from a factory struct. The first strlen(expected) bytes must
    // equal expected, and every later byte up to N must be zero. N is deduced from the array, so
    // callers pass the struct member directly. For example, "Kestrine" in a 64-byte field needs
    // bytes 0 to 7 to match and bytes 8 to 63 to be zero.
    template <size_t N>
    void expectPaddedText (const char (&field)[N], const char* expected, const char* what)
    {
        const auto length = std::strlen (expected);
        // Requires room for at least one terminating zero. A failed ASSERT here returns only from
        // this helper, so the calling test goes on with its later checks.
        ASSERT_LT (length, N);
        EXPECT_EQ (std::string (field, length), expected) << what;

        // Together with the 0x5A fill done by the callers, this catches a factory that copies the
        // text but leaves stale bytes behind the terminator.
        for (size_t i = length; i < N; ++i)
            ASSERT_EQ (field[i], 0) << what << " byte " << i;
    }

    // TUID is a 16-byte array, so the class id is compared byte for byte with the expected id
    // rather than as a string, which could stop early at a zero byte.
    bool sameId (const TUID id, const std::array<unsigned char, 16>& expected)
    {
        return std::memcmp (id, expected.data(), 16) == 0;
    }
}

TEST (Factory, ModuleExportsItsEntryPoints)
{
    Module module;
    // dlerror() gives the reason the library could not be opened.
    ASSERT_NE (module.handle, nullptr) << dlerror();
    EXPECT_TRUE (module.entered);
    EXPECT_NE (module.getFactory, nullptr);
}

TEST (Factory, InformationAndClassesAreTheIdentity)
{
    Module module;
    ASSERT_NE (module.getFactory, nullptr);
    // The returned factory carries a reference, which is released at the end of the test.
    IPluginFactory* factory = module.getFactory();
    ASSERT_NE (factory, nullptr);

    PFactoryInfo info {};
    std::memset (static_cast<void*> (&info), 0x5A, sizeof (info));   // every unused byte must be overwritten with zero
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    expectPaddedText (info.vendor, "Morvane Audio", "vendor");
    expectPaddedText (info.url, "https://www.morvane-audio.com", "url");
    expectPaddedText (info.email, "support@morvane-audio.com", "email");
    EXPECT_EQ (info.flags, 16);

    // One audio component class and one controller class, checked in that order by the loop below.
    ASSERT_EQ (factory->countClasses(), 2);

    // query returns a referenced interface or null, so both are released at the end alongside the
    // factory.
    auto* factory2 = query<IPluginFactory2> (factory);
    auto* factory3 = query<IPluginFactory3> (factory);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    const char* categories[] = { "Audio Module Class", "Component Controller Class" };
    // Indexed in step with categories, so class 0 must be the component and class 1 the
    // controller.
    const std::array<unsigned char, 16>* ids[] = { &componentId, &controllerId };

    for (int32 i = 0; i < 2; ++i)
    {
        PClassInfo2 c {};
        std::memset (static_cast<void*> (&c), 0x5A, sizeof (c));
        ASSERT_EQ (factory2->getClassInfo2 (i, &c), kResultOk);

        EXPECT_TRUE (sameId (c.cid, *ids[i])) << "class " << i;
        // 2147483647 is the largest int32, the value meaning any number of instances.
        EXPECT_EQ (c.cardinality, 2147483647);
        expectPaddedText (c.category, categories[i], "category");
        expectPaddedText (c.name, "Kestrine", "name");
        EXPECT_EQ (c.classFlags, 0u);
        expectPaddedText (c.subCategories, "Fx|Dynamics", "subCategories");
        expectPaddedText (c.vendor, "Morvane Audio", "class vendor");
        expectPaddedText (c.version, "2.5.0", "version");
        expectPaddedText (c.sdkVersion, "VST 3.7.2", "sdkVersion");

        // The older getClassInfo must report the same id, category and name as the extended call.
        PClassInfo plain {};
        ASSERT_EQ (factory->getClassInfo (i, &plain), kResultOk);
        EXPECT_TRUE (sameId (plain.cid, *ids[i]));
        EXPECT_STREQ (plain.category, categories[i]);
        EXPECT_STREQ (plain.name, "Kestrine");

        PClassInfoW wide {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &wide), kResultOk);
        EXPECT_TRUE (sameId (wide.cid, *ids[i]));
        // "Kestrine" has eight characters, so index 8 must hold the terminator of the UTF-16 name.
        EXPECT_EQ (wide.name[0], u'K');
        EXPECT_EQ (wide.name[8], 0);
    }

    factory2->release();
    factory3->release();
    factory->release();
}

TEST (Factory, ReturnsTheSameFactoryWithOneMoreReference)
{
    Module module;
    ASSERT_NE (module.getFactory, nullptr);

    IPluginFactory* first = module.getFactory();
    // addRef returns the new count, so subtracting one gives the count held before this call. The
    // release just after undoes the extra reference.
    const auto countAfterFirst = first->addRef() - 1;
    first->release();

    // A second call must hand back the same object with one more reference, so the count measured
    // next is one higher.
    IPluginFactory* second = module.getFactory();
    EXPECT_EQ (first, second);
    const auto countAfterSecond = second->addRef() - 1;
    second->release();

    EXPECT_EQ (countAfterSecond, countAfterFirst + 1);

    // Drops the two references handed out by the two getFactory calls.
    second->release();
    first->release();
}

TEST (Factory, ComponentHasNoEventBusesRefusesDoublesAndNamesItsController)
{
    Module module;
    ASSERT_NE (module.getFactory, nullptr);
    IPluginFactory* factory = module.getFactory();

    void* object = nullptr;
    // Creates the processor component by its class id, whose 16 bytes are passed as the FIDString
    // that createInstance takes.
    ASSERT_EQ (factory->createInstance (reinterpret_cast<FIDString> (componentId.data()),
                                        Vst::IComponent::iid, &object), kResultOk);
    auto* component = static_cast<Vst::IComponent*> (object);
    // Initialized with no host context; it is terminated before its release at the end.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    // One audio bus each way and no event buses, so the plug-in neither takes nor sends MIDI.
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);

    TUID controller {};
    ASSERT_EQ (component->getControllerClassId (controller), kResultOk);
    EXPECT_TRUE (sameId (controller, controllerId));

    // The audio processor is a second interface of the same component object, obtained by query
    // and released on its own.
    auto* processor = query<Vst::IAudioProcessor> (component);
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultOk);
    // Only 32-bit samples are accepted; any result other than kResultOk counts as refusing 64-bit.
    EXPECT_NE (processor->canProcessSampleSize (Vst::kSample64), kResultOk);
    processor->release();

    component->terminate();
    component->release();
    factory->release();
}

namespace
{
    // Reads UTF-16 characters up to the first zero, since String128 fields are zero-terminated.
    std::u16string text (const Vst::TChar* chars)
    {
        return std::u16string (reinterpret_cast<const char16_t*> (chars));
    }

    // Packs four characters with the first in the top byte. "prst" gives 0x70 << 24 | 0x72 << 16 |
    // 0x73 << 8 | 0x74, which is 1886548852, the value checked below.
    constexpr int32 fourCharCode (const char (&code)[5])
    {
        return static_cast<int32> ((static_cast<uint32> (code[0]) << 24) | (static_cast<uint32> (code[1]) << 16)
                                   | (static_cast<uint32> (code[2]) << 8) | static_cast<uint32> (code[3]));
    }
}

TEST (Factory, ControllerOffersFourteenParametersOneUnitAndOneProgram)
{
    Module module;
    ASSERT_NE (module.getFactory, nullptr);
    IPluginFactory* factory = module.getFactory();
    {
        // The inner block destroys the plug-in before the factory reference is released after it.
        ConnectedPlugin plugin (*factory);
        ASSERT_NE (plugin.controller, nullptr);
        auto* controller = plugin.controller;

        const char* ids[] = { "amplitude1", "frequency1", "wavelength1", "amplitude2", "frequency2", "wavelength2",
                              "amplitude3", "frequency3", "wavelength3", "velocity", "distortion", "drywet", "backColor" };

        // Thirteen named parameters plus the bypass.
        ASSERT_EQ (controller->getParameterCount(), 14);

        for (int32 i = 0; i < 14; ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
            // No parameter is marked as a program change, even though the unit has a program list.
            EXPECT_EQ (info.flags & Vst::ParameterInfo::kIsProgramChange, 0);

            // The first thirteen follow the order of ids. Index 13 is the bypass, whose id is a
            // fixed number rather than one derived from a name by vst3ParameterId.
            if (i < 13)
            {
                EXPECT_EQ (info.id, kestrine::vst3ParameterId (ids[i])) << ids[i];
                EXPECT_NE (info.flags & Vst::ParameterInfo::kCanAutomate, 0) << ids[i];
            }
            else
            {
                EXPECT_EQ (info.id, 1652125811u);
                EXPECT_EQ (text (info.title), u"Bypass");
                EXPECT_NE (info.flags & Vst::ParameterInfo::kIsBypass, 0);
                // A single step makes the bypass a switch, and it is off by default.
                EXPECT_EQ (info.stepCount, 1);
                EXPECT_EQ (info.defaultNormalizedValue, 0.0);
            }
        }

        auto* units = query<Vst::IUnitInfo> (controller);
        ASSERT_NE (units, nullptr);
        ASSERT_EQ (units->getUnitCount(), 1);

        Vst::UnitInfo unit {};
        ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
        // A single root unit with no parent, which points at the preset list checked below.
        EXPECT_EQ (unit.id, Vst::kRootUnitId);
        EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
        EXPECT_EQ (text (unit.name), u"Root Unit");
        EXPECT_EQ (unit.programListId, fourCharCode ("prst"));
        EXPECT_EQ (fourCharCode ("prst"), 1886548852);

        ASSERT_EQ (units->getProgramListCount(), 1);
        Vst::ProgramListInfo list {};
        ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
        EXPECT_EQ (list.id, 1886548852);
        EXPECT_EQ (text (list.name), u"Factory Presets");
        EXPECT_EQ (list.programCount, 1);

        Vst::String128 name {};
        ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
        EXPECT_EQ (text (name), u"Default");
        units->release();

        // createView returns null when there is no editor. ADD_FAILURE records that without ending
        // the test, so the releases still run.
        if (auto* view = controller->createView (Vst::ViewType::kEditor))
        {
            // The editor keeps a fixed size.
            EXPECT_EQ (view->canResize(), kResultFalse);
            view->release();
        }
        else
        {
            ADD_FAILURE() << "no editor view";
        }
    }
    factory->release();
}

//==============================================================================
namespace
{
    /** The host's side of parameter edits: records beginEdit, performEdit and endEdit in order. */
    class EditRecorder  : public Vst::IComponentHandler
    {
    public:
        // Each callback appends one letter: b for begin, p for perform and e for end. The edited
        // value is ignored.
        tresult PLUGIN_API beginEdit (Vst::ParamID id) override                    { return record ('b', id); }
        tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue) override  { return record ('p', id); }
        tresult PLUGIN_API endEdit (Vst::ParamID id) override                      { return record ('e', id); }
        tresult PLUGIN_API restartComponent (int32) override                       { return kResultOk; }

        // Answers only for FUnknown and IComponentHandler, and nulls the out pointer for any other
        // id.
        tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
        {
            if (FUnknownPrivate::iidEqual (requested, FUnknown::iid) || FUnknownPrivate::iidEqual (requested, Vst::IComponentHandler::iid))
            {
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        // Reference counts are not tracked: the recorder lives on the test's stack, and the
        // controller is given null before it goes out of scope.
        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

        /** The edits of one parameter, in order: "b", "p" and "e". */
        std::string edits (Vst::ParamID id) const
        {
            // Callbacks may append from another thread while this reads.
            const std::lock_guard<std::mutex> lock (mutex);
            std::string kinds;
            // Keeps arrival order, so one clean gesture reads "b", then some "p", then "e".
            for (const auto& [kind, editedId] : events)
                if (editedId == id)
                    kinds += kind;
            return kinds;
        }

        // Every recorded id in order, repeats included, used to check that no other parameter was
        // touched.
        std::vector<Vst::ParamID> editedIds() const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            std::vector<Vst::ParamID> ids;
            for (const auto& event : events)
                ids.push_back (event.second);
            return ids;
        }

    private:
        // All three edit callbacks funnel through here, so each entry is appended under the mutex.
        tresult record (char kind, Vst::ParamID id)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            events.emplace_back (kind, id);
            return kResultOk;
        }

        mutable std::mutex mutex;   // the plug-in may call from its own message thread before the view is attached
        // One entry per callback, holding its letter and the parameter id.
        std::vector<std::pair<char, Vst::ParamID>> events;
    };

    /** The host's window frame and run loop for an embedded view: the plug-in registers its file
        descriptors and timers, and pump() serves them on the calling thread, which so becomes
        the plug-in's message thread. */
    class HostFrame  : public IPlugFrame,
                       public Linux::IRunLoop
    {
    public:
        // Grants whatever size the view asks for by handing it straight back to onSize. A null
        // view or size is refused.
        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
        {
            return view != nullptr && newSize != nullptr ? view->onSize (newSize) : kInvalidArgument;
        }

        // The descriptor is not watched until the next pump, which builds its poll set from this
        // list.
        tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
        {
            handlers.push_back ({ handler, fd });
            return kResultOk;
        }

        // Removes every entry of the handler, whatever descriptors it registered.
        tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
        {
            handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.first == handler; }),
                            handlers.end());
            return kResultOk;
        }

        tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
        {
            // The first call falls due one interval after registration.
            timers.push_back ({ handler, std::chrono::milliseconds (milliseconds), Clock::now() + std::chrono::milliseconds (milliseconds) });
            return kResultOk;
        }

        tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
        {
            timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t.handler == handler; }),
                          timers.end());
            return kResultOk;
        }

        // Each interface is returned as its own base-class pointer, since the two bases sit at
        // different addresses within the object.
        tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
        {
            if (FUnknownPrivate::iidEqual (requested, FUnknown::iid) || FUnknownPrivate::iidEqual (requested, IPlugFrame::iid))
            {
                *object = static_cast<IPlugFrame*> (this);
                return kResultOk;
            }

            if (FUnknownPrivate::iidEqual (requested, Linux::IRunLoop::iid))
            {
                *object = static_cast<Linux::IRunLoop*> (this);
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

        /** Serves whatever is due: readable descriptors (waiting at most a few milliseconds)
            and timers. Handlers may register and unregister while they run. */
        void pump()
        {
            // The poll set is rebuilt on each call from the handlers registered at that moment.
            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back ({ h.second, POLLIN, 0 });

            // Waits at most 2 ms, and with no descriptors poll only sleeps that long. For each
            // readable descriptor it walks a copy of the handler list, because a callback may
            // register or unregister handlers and so change the vector.
            if (poll (fds.data(), static_cast<nfds_t> (fds.size()), 2) > 0)
                for (const auto& fd : fds)
                    if ((fd.revents & POLLIN) != 0)
                        for (const auto& h : std::vector<Handler> (handlers))
                            if (h.second == fd.fd && isRegistered (h))
                                h.first->onFDIsSet (fd.fd);

            // One timestamp serves all timers in this pass.
            const auto now = Clock::now();
            // The size is re-read on every round, so a timer registered from onTimer does not
            // leave the loop with a stale bound.
            for (size_t i = 0; i < timers.size(); ++i)
            {
                if (timers[i].due > now)
                    continue;

                // The next due time counts from now, not from the old due time. A late pump
                // therefore runs each overdue timer once instead of catching up on missed ticks.
                timers[i].due = now + timers[i].interval;
                timers[i].handler->onTimer();
            }
        }

    private:
        using Clock = std::chrono::steady_clock;
        using Handler = std::pair<Linux::IEventHandler*, Linux::FileDescriptor>;

        // One registered timer: its handler, its interval and its next due time.
        struct Timer
        {
            Linux::ITimerHandler* handler;
            std::chrono::milliseconds interval;
            Clock::time_point due;
        };

        // Skips a handler that an earlier callback in the same pump removed, since the copy still
        // holds it.
        bool isRegistered (const Handler& h) const
        {
            return std::find (handlers.begin(), handlers.end(), h) != handlers.end();
        }

        // Pairs of handler and descriptor; one handler may appear with several descriptors.
        std::vector<Handler> handlers;
        std::vector<Timer> timers;
    };
}

// A drag of handle 2 in the real editor, through the real VST3 wrapper: the view is embedded in
// an X11 window, the X server moves and presses the mouse, and the host's component handler
// sees one beginEdit and one endEdit for each of "frequency2" and "amplitude2", with every
// performEdit between them. Audio runs throughout, as the handles take the mouse only then.
// Needs a display; CTest runs it under xvfb-run.
TEST (Factory, AHandleDragIsOneEditOfEachOfItsParametersThroughTheWrapper)
{
    // Skipped rather than failed when there is no X display.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display: run under xvfb-run -a";

    kestrine::test::X11TestWindow window (840, 520);
    ASSERT_TRUE (window.valid()) << "no X display or no XTest extension";

    Module module;
    ASSERT_NE (module.getFactory, nullptr);
    IPluginFactory* factory = module.getFactory();
    {
        ConnectedPlugin plugin (*factory);
        ASSERT_NE (plugin.controller, nullptr);

        // Declared after the plug-in, so it is destroyed first. The controller's handler is set
        // back to null before the block ends.
        EditRecorder host;
        ASSERT_EQ (plugin.controller->setComponentHandler (&host), kResultOk);

        // Feeds the component audio blocks from this thread whenever process is called.
        AudioFeed audio (*plugin.component);
        ASSERT_TRUE (audio.ok);

        IPlugView* view = plugin.controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        // Like the recorder, the frame outlives the view's use of it only because
        // setFrame(nullptr) runs before the block ends.
        HostFrame frame;
        view->setFrame (&frame);
        // The X11 window id travels in the void* parent argument, as the X11 embed platform type
        // expects.
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (window.windowId()), kPlatformTypeX11EmbedWindowID), kResultOk);

        // Runs the plug-in's events and one audio block per round until the condition holds;
        // the limit only ends a wait that would otherwise never end.
        const auto pumpUntil = [&] (const std::function<bool()>& condition)
        {
            // Counts ten seconds from the start of this wait.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (! condition())
            {
                if (std::chrono::steady_clock::now() > limit)
                    return false;
                // Serves the plug-in's descriptors and timers, then processes one audio block.
                frame.pump();
                audio.process();
            }
            return true;
        };

        const auto frequency2 = kestrine::vst3ParameterId ("frequency2");
        const auto amplitude2 = kestrine::vst3ParameterId ("amplitude2");
        // Counts the performEdit calls recorded so far for the id.
        const auto performs = [&] (Vst::ParamID id)
        {
            const auto edits = host.edits (id);
            return std::count (edits.begin(), edits.end(), 'p');
        };

        // Waits until the editor's child window is mapped.
        ASSERT_TRUE (pumpUntil ([&] { return window.childIsViewable(); }));
        int rounds = 0;
        // Runs twenty rounds whatever happens; the result is ignored.
        pumpUntil ([&] { return ++rounds > 20; });   // the editor's first repaints

        // Handle 2 rests at position 400, amplitude 0: its 14-pixel circle's centre is at (421, 280).
        window.moveMouseTo (421, 280);
        window.pressLeftButton();
        // The press must begin the gesture on the position parameter of handle 2.
        ASSERT_TRUE (pumpUntil ([&] { return host.edits (frequency2).find ('b') != std::string::npos; })) << "no beginEdit after the press on handle 2";

        // Three moves to the right and upward. Each must bring at least one more performEdit of
        // frequency2 before the next move.
        for (const auto& [x, y] : { std::pair (431, 275), std::pair (441, 270), std::pair (451, 260) })
        {
            const auto before = performs (frequency2);
            window.moveMouseTo (x, y);
            ASSERT_TRUE (pumpUntil ([&] { return performs (frequency2) > before; })) << x << ", " << y;
        }

        window.moveMouseTo (456, 257);
        window.releaseLeftButton();
        // The gesture counts as over once amplitude2 has its endEdit.
        ASSERT_TRUE (pumpUntil ([&] { return host.edits (amplitude2).find ('e') != std::string::npos; }));

        // A few more repaints: whatever the handle pass writes after the mouse-up would show here.
        rounds = 0;
        // Runs thirty rounds whatever happens, as before.
        pumpUntil ([&] { return ++rounds > 30; });

        for (const auto id : { frequency2, amplitude2 })
        {
            const auto edits = host.edits (id);
            SCOPED_TRACE (edits);
            // At least one b, one p and one e.
            ASSERT_GE (edits.size(), 3u);
            EXPECT_EQ (edits.front(), 'b');
            EXPECT_EQ (edits.back(), 'e');
            // Between the first and last letters only p may appear, so each parameter has exactly
            // one begin and one end.
            EXPECT_EQ (edits.substr (1, edits.size() - 2).find_first_not_of ('p'), std::string::npos);
        }

        // No other parameter may have been edited.
        for (const auto id : host.editedIds())
            EXPECT_TRUE (id == frequency2 || id == amplitude2) << "edit of parameter " << id;

        // The view is detached and released before the handler is cleared and before the frame,
        // the recorder and the plug-in go out of scope.
        view->removed();
        view->setFrame (nullptr);
        view->release();
        plugin.controller->setComponentHandler (nullptr);
    }
    factory->release();
}
