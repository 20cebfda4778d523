// SPDX-License-Identifier: Apache-2.0
// The host link through the loaded library, as a host uses it:
// HXInitialize and its version checks, the stored record,
// RegisterDummyOptionsHandler with the proxy's request chain (which the
// test calls through the handler pointer of the stored record), handlers
// that throw or lead back to the proxy, and the library unloaded and loaded
// again.
//
// The host-link state lives for the life of a loaded library, so every test
// loads a fresh copy of the library file (a copy under another name is a
// separate instance with its state zero at load).
#include "guarded_page.h"
#include "host.h"

#include <filesystem>
#include <memory>
#include <string>

namespace {

using morvane::hostlinktest::GuardedPage;
using morvane::testhost::Call;
using morvane::testhost::FakeOptionsHandler;
using morvane::testhost::FakeSink;
using morvane::testhost::Library;

using HXInitializeFn = int32_t(const DLLInitializationData*);
using GetDataFn = DLLInitializationData*();
using RegisterFn = int32_t(QVXOptionsHandler*);

// A private instance of the library: the built file copied beside itself
// under a new name, loaded, and removed again.
class FreshLibrary {
public:
    FreshLibrary() {
        static int counter = 0;
        const std::filesystem::path original = Library::shared().path();
        path_ = original.parent_path() /
                ("fresh" + std::to_string(++counter) + "-" + original.filename().string());
        std::filesystem::copy_file(original, path_,
                                   std::filesystem::copy_options::overwrite_existing);
        load();
    }
    ~FreshLibrary() {
        library_.reset();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    FreshLibrary(const FreshLibrary&) = delete;
    FreshLibrary& operator=(const FreshLibrary&) = delete;

    // Unloads the instance (dlclose / FreeLibrary) and loads the same file
    // again, as a host does between runs.
    void reload() {
        library_.reset();
        load();
    }

    MorvaneProcedure* procedure(const char* name) { return resolve<MorvaneProcedure>(name); }

    HXInitializeFn* initialize = nullptr;
    GetDataFn* data = nullptr;
    RegisterFn* registerDummy = nullptr;

private:
    void load() {
        library_ = std::make_unique<Library>(path_.string());
        EXPECT_TRUE(library_->loaded()) << path_;
        initialize = resolve<HXInitializeFn>("HXInitialize");
        data = resolve<GetDataFn>("GetDLLInitializationData");
        registerDummy = resolve<RegisterFn>("RegisterDummyOptionsHandler");
    }

    template <class F>
    F* resolve(const char* name) {
        void* p = library_->symbol(name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F*>(p);
    }

    std::filesystem::path path_;
    std::unique_ptr<Library> library_;
};

DLLInitializationData record(int32_t version, MessageSink* sink, QVXOptionsHandler* handler,
                             void* serviceProvider = nullptr) {
    DLLInitializationData r{};
    r.version = version;
    r.messageSink = sink;
    r.optionsHandler = handler;
    r.serviceProvider = serviceProvider;
    return r;
}

bool allZero(const DLLInitializationData& r) {
    return r.version == 0 && r.messageSink == nullptr && r.optionsHandler == nullptr &&
           r.serviceProvider == nullptr;
}

// A request put through whatever handler the stored record names, the way
// a host (or the library's request routine) calls it.
struct Answer {
    int32_t kind;
    int32_t integer;
    double real;
    const char* text;
};
Answer ask(QVXOptionsHandler* handler, int32_t number) {
    Answer a{0, 0, 0.0, nullptr};
    a.kind = handler->request(number, &a.integer, &a.real, &a.text);
    return a;
}

TEST(HXInitialize, RefusesNullAndVersionsOtherThanOneToThree) {
    FreshLibrary lib;
    FakeSink sink;
    FakeOptionsHandler handler;
    EXPECT_EQ(lib.initialize(nullptr), 0);
    for (int32_t version : {0, 4, -1, 100, INT32_MIN, INT32_MAX}) {
        const DLLInitializationData r = record(version, &sink, &handler, &sink);
        EXPECT_EQ(lib.initialize(&r), 0) << version;
    }
    EXPECT_TRUE(allZero(*lib.data()));
    // Nothing was installed: the proxy finds no handler in front of it.
    FakeOptionsHandler fallback;
    EXPECT_EQ(lib.registerDummy(&fallback), 1);
}

TEST(HXInitialize, AVersionOneRecordIsReadOverItsTwentyFourBytesOnly) {
    FreshLibrary lib;
    FakeSink sink;
    FakeOptionsHandler handler;
    int serviceObject = 0;
    // A version-2 record first, so that the version-1 record must clear the
    // service provider it left.
    const DLLInitializationData v2 = record(2, nullptr, nullptr, &serviceObject);
    ASSERT_EQ(lib.initialize(&v2), 1);
    ASSERT_EQ(lib.data()->serviceProvider, &serviceObject);

    GuardedPage page;
    ASSERT_TRUE(page.ok());
    unsigned char* bytes = page.last(24);
    const int32_t version = 1;
    const int32_t padding = 0x5a5a5a5a;  // never read, never stored
    MessageSink* sinkPointer = &sink;
    QVXOptionsHandler* handlerPointer = &handler;
    std::memcpy(bytes, &version, 4);
    std::memcpy(bytes + 4, &padding, 4);
    std::memcpy(bytes + 8, &sinkPointer, 8);
    std::memcpy(bytes + 16, &handlerPointer, 8);

    EXPECT_EQ(lib.initialize(reinterpret_cast<const DLLInitializationData*>(bytes)), 1);
    const DLLInitializationData* stored = lib.data();
    EXPECT_EQ(stored->version, 1);
    EXPECT_EQ(stored->padding, 0);
    EXPECT_EQ(stored->messageSink, &sink);
    EXPECT_EQ(stored->optionsHandler, &handler);
    EXPECT_EQ(stored->serviceProvider, nullptr);
}

TEST(HXInitialize, VersionsTwoAndThreeKeepAllFourFieldsInTheLibrarysOwnCopy) {
    FreshLibrary lib;
    DLLInitializationData* const stored = lib.data();
    EXPECT_TRUE(allZero(*stored));
    FakeSink sink;
    FakeOptionsHandler handler;
    int serviceObject = 0;
    for (int32_t version : {2, 3}) {
        DLLInitializationData r = record(version, &sink, &handler, &serviceObject);
        EXPECT_EQ(lib.initialize(&r), 1) << version;
        EXPECT_EQ(lib.data(), stored);  // the address never changes
        EXPECT_NE(stored, &r);
        EXPECT_EQ(stored->version, version);
        EXPECT_EQ(stored->messageSink, &sink);
        EXPECT_EQ(stored->optionsHandler, &handler);
        EXPECT_EQ(stored->serviceProvider, &serviceObject);
        // A copy: the host's record may go away or change afterwards.
        r = record(0, nullptr, nullptr);
        EXPECT_EQ(stored->version, version);
    }
    // A second call replaces everything, pointers included.
    FakeSink otherSink;
    const DLLInitializationData v1 = record(1, &otherSink, nullptr);
    EXPECT_EQ(lib.initialize(&v1), 1);
    EXPECT_EQ(stored->messageSink, &otherSink);
    EXPECT_EQ(stored->optionsHandler, nullptr);
    EXPECT_EQ(stored->serviceProvider, nullptr);
}

TEST(RegisterDummyOptionsHandler, WithoutAHostTheFallbackAnswersAndTheRecordReadsVersionOne) {
    FreshLibrary lib;
    FakeOptionsHandler fallback;
    fallback.answers[31] = {2, 0, 12.5};
    EXPECT_EQ(lib.registerDummy(&fallback), 1);
    const DLLInitializationData* stored = lib.data();
    EXPECT_EQ(stored->version, 1);
    EXPECT_EQ(stored->messageSink, nullptr);
    ASSERT_NE(stored->optionsHandler, nullptr);
    EXPECT_NE(stored->optionsHandler, &fallback);  // the proxy stands in front

    const Answer a = ask(stored->optionsHandler, 31);
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.real, 12.5);
    EXPECT_EQ(ask(stored->optionsHandler, 18).kind, -1);
    EXPECT_EQ(fallback.requests, (std::vector<int32_t>{31, 18}));
}

TEST(RegisterDummyOptionsHandler, TheHostAnswersFirstAndTheFallbackGetsWhatItRefuses) {
    FreshLibrary lib;
    FakeOptionsHandler host;
    host.answers[32] = {2, 0, 0.5};
    host.answers[18] = {0, 3, 0.0, "run"};  // any kind but -1 is the host's answer
    FakeOptionsHandler fallback;
    fallback.answers[35] = {2, 7, 1.5, "fallback"};
    fallback.refuseWith = -1;
    const DLLInitializationData r = record(2, nullptr, &host);
    ASSERT_EQ(lib.initialize(&r), 1);

    EXPECT_EQ(lib.registerDummy(&fallback), 0);
    const DLLInitializationData* stored = lib.data();
    EXPECT_EQ(stored->version, 2);
    QVXOptionsHandler* const proxy = stored->optionsHandler;
    ASSERT_NE(proxy, &host);

    Answer a = ask(proxy, 32);
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.real, 0.5);
    a = ask(proxy, 18);
    EXPECT_EQ(a.kind, 0);
    EXPECT_EQ(a.integer, 3);
    EXPECT_STREQ(a.text, "run");
    EXPECT_TRUE(fallback.requests.empty());

    // Refused by the host: the fallback's answer, results and text included.
    a = ask(proxy, 35);
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.integer, 7);
    EXPECT_EQ(a.real, 1.5);
    EXPECT_STREQ(a.text, "fallback");
    // Refused by both: the fallback's -1.
    EXPECT_EQ(ask(proxy, 99).kind, -1);
    // Whatever the fallback says is returned, even a kind nobody relies on.
    fallback.refuseWith = -5;
    EXPECT_EQ(ask(proxy, 98).kind, -5);

    EXPECT_EQ(host.requests, (std::vector<int32_t>{32, 18, 35, 99, 98}));
    EXPECT_EQ(fallback.requests, (std::vector<int32_t>{35, 99, 98}));
}

TEST(RegisterDummyOptionsHandler, ASecondCallKeepsTheFirstCallsPreviousHandlerAndReplacesTheFallback) {
    FreshLibrary lib;
    FakeOptionsHandler host;
    host.answers[32] = {2, 0, 0.5};
    FakeOptionsHandler first;
    FakeOptionsHandler second;
    second.answers[31] = {2, 0, 4.0};
    const DLLInitializationData r = record(1, nullptr, &host);
    ASSERT_EQ(lib.initialize(&r), 1);

    EXPECT_EQ(lib.registerDummy(&first), 0);
    QVXOptionsHandler* const proxy = lib.data()->optionsHandler;
    EXPECT_EQ(lib.registerDummy(&second), 0);
    EXPECT_EQ(lib.data()->optionsHandler, proxy);  // the one proxy, not a chain of two

    EXPECT_EQ(ask(proxy, 32).real, 0.5);  // the host is still asked first
    const Answer a = ask(proxy, 31);
    EXPECT_EQ(a.kind, 2);
    EXPECT_EQ(a.real, 4.0);
    EXPECT_TRUE(first.requests.empty());
    EXPECT_EQ(second.requests, (std::vector<int32_t>{31}));
    EXPECT_EQ(host.requests, (std::vector<int32_t>{32, 31}));

    // A null fallback: what the host refuses is refused.
    EXPECT_EQ(lib.registerDummy(nullptr), 0);
    EXPECT_EQ(ask(proxy, 31).kind, -1);
    EXPECT_EQ(ask(proxy, 32).kind, 2);
}

TEST(RegisterDummyOptionsHandler, WithoutAHostASecondCallReturnsZeroAndTheNewFallbackAnswers) {
    FreshLibrary lib;
    FakeOptionsHandler first;
    FakeOptionsHandler second;
    second.answers[18] = {2, 1, 0.0};
    EXPECT_EQ(lib.registerDummy(&first), 1);
    // The proxy itself is now the current handler.
    EXPECT_EQ(lib.registerDummy(&second), 0);
    EXPECT_EQ(lib.data()->version, 1);
    EXPECT_EQ(ask(lib.data()->optionsHandler, 18).kind, 2);
    EXPECT_TRUE(first.requests.empty());
}

TEST(RegisterDummyOptionsHandler, KeepsAVersionTheHostSetAndALaterHXInitializeReplacesTheProxy) {
    FreshLibrary lib;
    FakeOptionsHandler fallback;
    ASSERT_EQ(lib.registerDummy(&fallback), 1);
    QVXOptionsHandler* const proxy = lib.data()->optionsHandler;

    FakeOptionsHandler host;
    host.answers[32] = {2, 0, 2.0};
    const DLLInitializationData r = record(3, nullptr, &host);
    EXPECT_EQ(lib.initialize(&r), 1);
    EXPECT_EQ(lib.data()->optionsHandler, &host);
    EXPECT_EQ(lib.data()->version, 3);

    // Put in front again, the proxy now stands before the new host handler.
    FakeOptionsHandler later;
    later.answers[35] = {2, 9, 0.0};
    EXPECT_EQ(lib.registerDummy(&later), 0);
    EXPECT_EQ(lib.data()->optionsHandler, proxy);
    EXPECT_EQ(lib.data()->version, 3);
    EXPECT_EQ(ask(proxy, 32).real, 2.0);
    EXPECT_EQ(ask(proxy, 35).integer, 9);
    EXPECT_TRUE(fallback.requests.empty());
}

// ---------------------------------------------------------------------------
// Handlers that throw, and chains that lead back to the proxy

// Through the proxy a handler that throws counts as one that refused and
// wrote nothing: the host's handler throwing sends the request on to the
// fallback, the fallback throwing gives -1 with the results as the asker
// set them.  Nothing leaves the proxy, whether it is called by the library
// or, through the stored record, by the host itself.
TEST(ProxyOptionsHandler, AHandlerThatThrowsHasRefusedAndWroteNothing) {
    for (const bool nonStandard : {false, true}) {
        SCOPED_TRACE(nonStandard ? "an int thrown" : "a std::exception");
        FreshLibrary lib;
        FakeOptionsHandler host;
        host.throwing = {31, 32};
        host.nonStandardThrow = nonStandard;
        FakeOptionsHandler fallback;
        fallback.answers[31] = {2, 0, 3.5};
        fallback.throwing = {32};
        fallback.nonStandardThrow = nonStandard;
        const DLLInitializationData r = record(1, nullptr, &host);
        ASSERT_EQ(lib.initialize(&r), 1);
        ASSERT_EQ(lib.registerDummy(&fallback), 0);
        QVXOptionsHandler* const proxy = lib.data()->optionsHandler;

        Answer a = ask(proxy, 31);
        EXPECT_EQ(a.kind, 2);
        EXPECT_EQ(a.real, 3.5);
        EXPECT_EQ(a.integer, 0);  // not the 123 the throwing host wrote
        EXPECT_EQ(a.text, nullptr);

        int32_t integer = 7;
        double real = -2.0;
        const char* text = "mine";
        EXPECT_EQ(proxy->request(32, &integer, &real, &text), -1);
        EXPECT_EQ(integer, 7);
        EXPECT_EQ(real, -2.0);
        EXPECT_STREQ(text, "mine");
        EXPECT_EQ(host.requests, (std::vector<int32_t>{31, 32}));
        EXPECT_EQ(fallback.requests, (std::vector<int32_t>{31, 32}));

        // The procedures see the refusal: status 4 for the run mode.
        host.throwing.insert(18);
        fallback.throwing.insert(18);
        Call call;
        call.output(1);
        call.status(0);
        call.run(lib.procedure("SU55IF_GTRNMOD"), 0.0);
        EXPECT_EQ(call.out(1), 0.0);
        EXPECT_EQ(call.statusValue(), 4);
        EXPECT_TRUE(call.intact());
    }
}

// A fallback that hands every request back to whatever handler the stored
// record names: after RegisterDummyOptionsHandler that is the proxy.
class ForwardingHandler : public QVXOptionsHandler {
public:
    explicit ForwardingHandler(GetDataFn* data) : data_(data) {}
    int32_t request(int32_t number, int32_t* integerResult, double* doubleResult,
                    const char** text) override {
        ++requests;
        return data_()->optionsHandler->request(number, integerResult, doubleResult, text);
    }
    int requests = 0;

private:
    GetDataFn* data_;
};

// A host's handler that answers request 32 only, installed when withHost.
void serveIntervalIf(bool withHost, FreshLibrary& lib, FakeOptionsHandler& host) {
    host.answers[32] = {2, 0, 0.5};
    if (!withHost) return;
    const DLLInitializationData r = record(2, nullptr, &host);
    ASSERT_EQ(lib.initialize(&r), 1);
}

// The proxy as its own fallback, directly or through a chain of the host's
// handlers that leads back to it: a request that comes round again is
// refused at once, so every request returns, with -1 when nobody else
// answers, as if there were no fallback.
TEST(ProxyOptionsHandler, AsItsOwnFallbackARequestNeverLoops) {
    for (const bool withHost : {false, true}) {
        SCOPED_TRACE(withHost ? "in front of the host's handler" : "without a host");
        // Directly: the proxy, taken from the stored record, registered as
        // the fallback of itself.
        {
            FreshLibrary lib;
            FakeOptionsHandler host;
            serveIntervalIf(withHost, lib, host);
            lib.registerDummy(nullptr);
            QVXOptionsHandler* const proxy = lib.data()->optionsHandler;
            EXPECT_EQ(lib.registerDummy(proxy), 0);
            EXPECT_EQ(lib.data()->optionsHandler, proxy);

            EXPECT_EQ(ask(proxy, 31).kind, -1);
            const Answer a = ask(proxy, 32);
            EXPECT_EQ(a.kind, withHost ? 2 : -1);
            EXPECT_EQ(host.requests, withHost ? (std::vector<int32_t>{31, 32}) : std::vector<int32_t>{});

            // Through a procedure: the call returns with the refusal.  The
            // host hands the proxy back as its own handler, with a sink for
            // the procedure's message; the proxy keeps what stands behind it.
            FakeSink sink;
            const DLLInitializationData withSink = record(1, &sink, proxy);
            ASSERT_EQ(lib.initialize(&withSink), 1);
            Call call;
            call.output(1);
            call.status(0);
            call.run(lib.procedure("SU55IF_SPSOLMOD"), 0.0);
            EXPECT_EQ(call.statusValue(), 4);
            EXPECT_EQ(sink.messages.size(), 1u);
            EXPECT_EQ(host.requests, withHost ? (std::vector<int32_t>{31, 32, 35}) : std::vector<int32_t>{});
            EXPECT_TRUE(call.intact());
        }
        // Through a chain: the fallback is a host object that forwards to
        // the proxy.
        {
            FreshLibrary lib;
            FakeOptionsHandler host;
            serveIntervalIf(withHost, lib, host);
            ForwardingHandler forwarding(lib.data);
            lib.registerDummy(&forwarding);
            QVXOptionsHandler* const proxy = lib.data()->optionsHandler;

            EXPECT_EQ(ask(proxy, 31).kind, -1);
            EXPECT_EQ(forwarding.requests, 1);
            EXPECT_EQ(ask(proxy, 32).kind, withHost ? 2 : -1);
            EXPECT_EQ(forwarding.requests, withHost ? 1 : 2);

            // The host asking through the forwarding object itself: it
            // enters the proxy once, the proxy asks it once more, and that
            // second entry is cut.
            int32_t integer = 0;
            double real = 0.0;
            const char* text = nullptr;
            EXPECT_EQ(forwarding.request(18, &integer, &real, &text), -1);
            EXPECT_EQ(forwarding.requests, withHost ? 3 : 4);

            Call call;
            call.output(1);
            call.status(0);
            call.run(lib.procedure("SU55IF_GTRNMOD"), 0.0);
            EXPECT_EQ(call.statusValue(), 4);
            EXPECT_TRUE(call.intact());
        }
    }
}

// ---------------------------------------------------------------------------
// Unloading and loading again

// A host may unload the library between runs and load it again.  Each load
// starts from the state of the first: no record, no sink, no handler, the
// proxy behind nothing.  The cycles allocate nothing that outlives them:
// the sanitizer and memcheck stages, which run this test instrumented,
// report any block left behind by an unloaded instance as a leak.
TEST(Reload, EveryLoadStartsFromTheFirstLoadsState) {
#if defined(_WIN32)
    constexpr int kCycles = 100;  // a load costs more under Wine
#else
    constexpr int kCycles = 1000;
#endif
    FreshLibrary lib;
    FakeSink sink;
    FakeOptionsHandler host;
    host.answers[18] = {2, 6, 0.0};
    FakeOptionsHandler fallback;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle > 0) lib.reload();
        ASSERT_TRUE(allZero(*lib.data())) << "cycle " << cycle;
        // The proxy finds no handler in front of it, as at the first load.
        ASSERT_EQ(lib.registerDummy(&fallback), 1) << "cycle " << cycle;
        ASSERT_EQ(lib.data()->version, 1);

        // A few calls of every kind: a request refused without a handler
        // (a message with a conversion through the writer), one answered,
        // a collocation build and its cached copy-out.
        const DLLInitializationData sinkOnly = record(2, &sink, nullptr);
        ASSERT_EQ(lib.initialize(&sinkOnly), 1);
        Call refused;
        refused.output(1);
        refused.run(lib.procedure("SU55IF_GTRNMOD"), 0.0);
        ASSERT_EQ(refused.statusValue(), 4);

        const DLLInitializationData both = record(2, &sink, &host);
        ASSERT_EQ(lib.initialize(&both), 1);
        Call answered;
        answered.output(1);
        answered.run(lib.procedure("SU55IF_GTRNMOD"), 0.0);
        ASSERT_EQ(answered.out(1), 6.0);

        Call collocation;
        collocation.output(9, {3, 3});
        collocation.output(9, {3, 3});
        collocation.output(3, {3});
        collocation.workspace(2 * 9 + 3 + 1);
        collocation.run(lib.procedure("SU55IF_COL_MAT"), 0.0);
        collocation.run(lib.procedure("SU55IF_COL_MAT"), 0.0);
        ASSERT_EQ(collocation.out(3, 2), 0.5);
        ASSERT_TRUE(collocation.intact());
    }
    // One refusal message per cycle, and nothing else.
    EXPECT_EQ(sink.messages.size(), static_cast<std::size_t>(kCycles));
    EXPECT_EQ(sink.messages.back().lines,
              (std::vector<std::string>{"QVX Solver options not available, QVX_RQST_F 18 refused"}));
}

}  // namespace
