/*
 * Loads the plugin's shared object with dlopen, runs its entry function and looks up its factory
 * getter, so tests can drive the plugin through the raw VST3 interfaces as a host would. Module
 * owns the library's lifetime. ConnectedPlugin creates a component and an edit controller from a
 * factory and connects them to each other. BytesStream and SingleParameterChange are host-side
 * objects on the stack that are passed into state and process calls. AudioFeed sets up, activates
 * and runs the component's processor. Teardown goes in reverse: an AudioFeed before the
 * ConnectedPlugin whose component it references, and both before the Module whose code they run
 * in.
 */
#pragma once

// The built bundle's VST3 module, loaded through the interface headers that JUCE ships, the way
// a host loads it, without JUCE's hosting layer in between.
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kestrine::test
{
    using namespace Steinberg;

    // Linux is the one platform-specific spot here: the module is a shared object with
    // ModuleEntry/ModuleExit, where macOS has a bundle with bundleEntry/bundleExit.
    inline const std::string moduleBinary = std::string (KESTRINE_BUNDLE_PATH) + "/Contents/x86_64-linux/Kestrine.so";

    class Module
    {
    public:
        Module()
        {
            // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than
            // during a test. If dlopen fails, handle, entered and getFactory all keep their
            // defaults and the destructor does nothing.
            handle = dlopen (moduleBinary.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr)
                return;

            using EntryFn = bool (*) (void*);
            auto* entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
            // The module's own handle is passed to ModuleEntry. entered is true only if the
            // function exists and returned true, and the destructor calls ModuleExit only in that
            // case.
            entered = entry != nullptr && entry (handle);
            // This is looked up whether or not the entry succeeded, so a non-null getFactory alone
            // does not show that the module entered.
            getFactory = reinterpret_cast<GetFactoryProc> (dlsym (handle, "GetPluginFactory"));
        }

        ~Module()
        {
            if (handle == nullptr)
                return;

            using ExitFn = bool (*)();
            // ModuleExit has to run before dlclose, since after dlclose the function's code may no
            // longer be mapped.
            if (auto* exit = reinterpret_cast<ExitFn> (dlsym (handle, "ModuleExit")); entered && exit != nullptr)
                exit();

            // Runs even when the entry failed, to balance the successful dlopen.
            dlclose (handle);
        }

        void* handle = nullptr;
        bool entered = false;
        // Null when dlopen failed or the module exports no GetPluginFactory.
        GetFactoryProc getFactory = nullptr;
    };

    // The class IDs are four 32-bit words, each stored most significant byte first. On Linux
    // (as on macOS) the VST3 headers lay a TUID out in exactly this order; only Windows'
    // COM-compatible layout swaps the bytes of the first three fields.
    constexpr std::array<unsigned char, 16> componentId { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                                          'M', 'R', 'V', 'N', 'K', 'S', 'T', 'R' };
    constexpr std::array<unsigned char, 16> controllerId { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD,
                                                           'M', 'R', 'V', 'N', 'K', 'S', 'T', 'R' };

    // Any result other than kResultOk gives null. On success the pointer carries the reference
    // that queryInterface adds under VST3's counting rules, so the caller releases it, as
    // ConnectedPlugin and AudioFeed do. object must not be null.
    template <typename Interface>
    Interface* query (FUnknown* object)
    {
        void* result = nullptr;
        if (object->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }

    /** A component and its controller, connected as a host connects them. */
    struct ConnectedPlugin
    {
        // Steps run in order: create and initialize the component, then the controller, then
        // connect them. A failed createInstance returns early and leaves the later pointers null,
        // and the destructor checks each pointer, so it tears down only what was made.
        explicit ConnectedPlugin (IPluginFactory& f) : factory (f)
        {
            void* object = nullptr;
            // The factory takes the class ID as a 16-byte TUID, so the array's bytes are passed as
            // they are.
            if (factory.createInstance (reinterpret_cast<FIDString> (componentId.data()), Vst::IComponent::iid, &object) != kResultOk)
                return;
            component = static_cast<Vst::IComponent*> (object);
            // Initialized with no host context, so the plugin gets no host application interface
            // to query.
            component->initialize (nullptr);

            if (factory.createInstance (reinterpret_cast<FIDString> (controllerId.data()), Vst::IEditController::iid, &object) != kResultOk)
                return;
            controller = static_cast<Vst::IEditController*> (object);
            controller->initialize (nullptr);

            componentPoint = query<Vst::IConnectionPoint> (component);
            controllerPoint = query<Vst::IConnectionPoint> (controller);
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                // Both directions are connected, so messages can go from the component to the
                // controller and back.
                componentPoint->connect (controllerPoint);
                controllerPoint->connect (componentPoint);
            }
        }

        // Undoes the constructor in reverse. The points disconnect while both objects are still
        // initialized, the references from query are released, and then the controller is
        // terminated and released before the component.
        ~ConnectedPlugin()
        {
            if (componentPoint != nullptr && controllerPoint != nullptr)
            {
                controllerPoint->disconnect (componentPoint);
                componentPoint->disconnect (controllerPoint);
            }
            for (auto* point : { componentPoint, controllerPoint })
                if (point != nullptr)
                    point->release();
            if (controller != nullptr)
            {
                controller->terminate();
                controller->release();
            }
            if (component != nullptr)
            {
                component->terminate();
                component->release();
            }
        }

        // Held, not owned: the factory must outlive this object, and it is never released here.
        IPluginFactory& factory;
        Vst::IComponent* component = nullptr;
        Vst::IEditController* controller = nullptr;
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
    };

    /** A stream over bytes in memory, as a host hands a state to a component or takes one
        from it. Lives on the stack: reference counting is kept but never deletes. */
    class BytesStream final  : public IBStream
    {
    public:
        BytesStream() = default;
        // A stream built from bytes starts at position 0, ready to be read as a state.
        explicit BytesStream (std::vector<std::uint8_t> initial) : bytes (std::move (initial)) {}

        // Returns the whole buffer whatever the position. After the plugin writes a state, this is
        // everything written.
        const std::vector<std::uint8_t>& data() const noexcept { return bytes; }

        tresult PLUGIN_API queryInterface (const TUID wanted, void** object) override
        {
            // Only IBStream and FUnknown are answered. A match adds a reference, as the caller
            // will release one.
            if (FUnknownPrivate::iidEqual (wanted, IBStream::iid) || FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
            {
                addRef();
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override  { return ++references; }
        uint32 PLUGIN_API release() override { return --references; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            // available is negative when a seek went past the end. The clamp keeps count between 0
            // and the bytes left. Example: with 10 bytes and position 8, a request for 5 gives
            // count 2, and a negative request gives 0.
            const auto available = static_cast<int64> (bytes.size()) - position;
            const auto count = static_cast<int32> (std::clamp<int64> (numBytes, 0, std::max<int64> (0, available)));

            if (count > 0)
                std::memcpy (buffer, bytes.data() + position, static_cast<size_t> (count));

            // Advances only by the bytes actually read, so a short read leaves the position at the
            // end.
            position += count;

            if (numBytesRead != nullptr)
                *numBytesRead = count;

            // Succeeds even when fewer bytes or none were read, so the reader learns of the end
            // from numBytesRead.
            return kResultTrue;
        }

        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if (numBytes < 0)
                return kInvalidArgument;

            // Writing past the end grows the buffer and zero-fills any gap left by an earlier
            // seek, while writing inside it overwrites without shrinking. Example: with 4 bytes
            // and position 6, writing 2 bytes gives 8 bytes, of which bytes 4 and 5 are zero.
            const auto end = static_cast<size_t> (position) + static_cast<size_t> (numBytes);
            bytes.resize (std::max (bytes.size(), end));

            if (numBytes > 0)
                std::memcpy (bytes.data() + position, buffer, static_cast<size_t> (numBytes));
            position = static_cast<int64> (end);

            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;

            return kResultTrue;
        }

        tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
        {
            // Any mode other than kIBSeekSet or kIBSeekCur counts from the end. Example: with 10
            // bytes, offset -3 from the end gives position 7.
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<int64> (bytes.size());
            const auto target = base + offset;

            // A negative target is refused and the position is left unchanged. Targets beyond the
            // end are allowed, and reads there return 0 bytes.
            if (target < 0)
                return kInvalidArgument;

            position = target;

            if (result != nullptr)
                *result = position;

            return kResultTrue;
        }

        tresult PLUGIN_API tell (int64* result) override
        {
            if (result == nullptr)
                return kInvalidArgument;

            *result = position;
            return kResultTrue;
        }

    private:
        std::vector<std::uint8_t> bytes;
        int64 position = 0;
        // Starts at 1, counting the scope that owns the stream.
        uint32 references = 1;
    };

    /** A process call's parameter changes with one point of one parameter, as a host's
        automation sends it. Lives on the stack: reference counting is kept but never deletes. */
    class SingleParameterChange final  : public Vst::IParameterChanges,
                                         public Vst::IParamValueQueue
    {
    public:
        // value is a normalised VST3 parameter value, between 0 and 1.
        SingleParameterChange (Vst::ParamID id, Vst::ParamValue normalised) : parameterId (id), value (normalised) {}

        int32 PLUGIN_API getParameterCount() override                                  { return 1; }
        // The object serves as its own single queue, reachable only at index 0.
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override      { return index == 0 ? this : nullptr; }
        // The plugin can only read these changes: requests to add a queue get null.
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

        Vst::ParamID PLUGIN_API getParameterId() override   { return parameterId; }
        int32 PLUGIN_API getPointCount() override           { return 1; }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override
        {
            if (index != 0)
                return kResultFalse;

            // The one point sits at the block's first sample, so the new value holds from the
            // start of the block.
            sampleOffset = 0;
            pointValue = value;
            return kResultTrue;
        }

        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override   { return kResultFalse; }

        // No interface is handed out, so the plugin reaches this object only through the pointers
        // passed in process.
        tresult PLUGIN_API queryInterface (const TUID, void** object) override
        {
            *object = nullptr;
            return kNoInterface;
        }

        // Unlike BytesStream, no count is kept at all; both calls always return 1.
        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

    private:
        const Vst::ParamID parameterId;
        const Vst::ParamValue value;
    };

    /** Stereo blocks of a sine through the component's process call, as a host's audio thread
        would send them, with the host's parameter changes for each block if any. The component
        is set up, activated and processing while the feed lives; ok tells that all of it took. */
    class AudioFeed
    {
    public:
        static constexpr int32 blockSize = 512;
        using Channels = std::array<std::array<float, blockSize>, 2>;

        // The processor comes from query, which carries a reference that the destructor releases.
        explicit AudioFeed (Vst::IComponent& c) : component (c), processor (query<Vst::IAudioProcessor> (&c))
        {
            if (processor == nullptr)
                return;

            // Realtime 32-bit processing with at most blockSize samples per call at 48 kHz. Setup
            // comes before setActive, which comes before setProcessing, the order VST3 requires.
            Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
            // ok is taken from setupProcessing's result alone.
            ok = processor->setupProcessing (setup) == kResultOk;
            component.setActive (true);
            processor->setProcessing (true);
        }

        ~AudioFeed()
        {
            if (processor == nullptr)
                return;

            // Undoes the constructor's calls in reverse order before releasing the processor.
            processor->setProcessing (false);
            component.setActive (false);
            processor->release();
        }

        // A copy would release the processor twice and switch processing and activation off twice.
        AudioFeed (const AudioFeed&) = delete;
        AudioFeed& operator= (const AudioFeed&) = delete;

        bool process (Vst::IParameterChanges* changes = nullptr)
        {
            // phase advances 0.05 radians per sample and carries over between calls, so successive
            // blocks continue one unbroken sine of amplitude 0.5. That is a period of about 125.7
            // samples, about 382 Hz at 48 kHz. Both channels get the same sample.
            for (int i = 0; i < blockSize; ++i, phase += 0.05)
                for (auto& channel : input)
                    channel[static_cast<size_t> (i)] = static_cast<float> (0.5 * std::sin (phase));

            // These pointer arrays live only for this call, so the plugin may use them only during
            // process.
            std::array<float*, 2> in { input[0].data(), input[1].data() };
            std::array<float*, 2> out { output[0].data(), output[1].data() };
            // Value-initialised, so silence flags and every other field not set below are zero.
            Vst::AudioBusBuffers inputBus {}, outputBus {};
            inputBus.numChannels = 2;
            inputBus.channelBuffers32 = in.data();
            outputBus.numChannels = 2;
            outputBus.channelBuffers32 = out.data();

            // Zeroed, so output parameter changes, events and the process context are null, and
            // the plugin gets no transport information.
            Vst::ProcessData data {};
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &inputBus;
            data.outputs = &outputBus;
            // Null means no changes in this block. The pointer is used only during the call, so a
            // SingleParameterChange on the caller's stack is enough.
            data.inputParameterChanges = changes;
            return processor->process (data) == kResultOk;
        }

        /** The output of the last block. */
        const Channels& lastOutput() const noexcept   { return output; }

        bool ok = false;

    private:
        Vst::IComponent& component;
        // Null when the component has no IAudioProcessor. In that case ok stays false and the
        // destructor does nothing.
        Vst::IAudioProcessor* const processor;
        Channels input {}, output {};
        double phase = 0.0;
    };
}
