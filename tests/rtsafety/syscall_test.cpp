// processReplacing makes no system call. A forked child installs a seccomp
// filter that lets through only exiting and writing to its report pipe, then
// runs a long host session; any other system call traps, and the child
// reports its number instead of finishing.
#include "clap.h"
#include "clap_host.h"
#include "paths.h"
#include "plugin.h"
#include "processor.h"
#include "session.h"
#include "vst2.h"
#include "vst3.h"
#include "vst3_host.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

int reportFd = -1;

// Raw system calls: a sanitizer's wrappers for write and _exit may make others.
void report(const char* text, size_t length) {
    syscall(SYS_write, reportFd, text, length);
}

// Not marked noreturn: AddressSanitizer would query the signal stack before the call.
void quit(int code) {
    syscall(SYS_exit_group, code);
}

void onTrap(int, siginfo_t* info, void*) {
    char text[32] = "syscall ";
    size_t n = std::strlen(text);
    char digits[16];
    size_t d = 0;
    for (unsigned v = static_cast<unsigned>(info->si_syscall); d == 0 || v != 0; v /= 10) {
        digits[d++] = static_cast<char>('0' + v % 10);
    }
    while (d > 0) {
        text[n++] = digits[--d];
    }
    report(text, n);
    quit(3);
}

bool lockDown(int fd) {
    // Relative jumps: from instruction i, a jump of k lands on i + 1 + k.
    sock_filter filter[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 5, 0),
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 4, 0),
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 2),
        /* 7 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
        /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fd), 1, 0),
        /* 9 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Outcome {
    std::string report;
    int status = 0;
};

// Runs body in a child under the filter. Everything body needs must exist
// before the call: the child cannot even map memory.
Outcome runLockedDown(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        reportFd = fds[1];
        struct sigaction action = {};
        action.sa_sigaction = onTrap;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSYS, &action, nullptr);
        if (!lockDown(fds[1])) {
            report("no filter", 9);
            quit(2);
        }
        body();
        report("done", 4);
        quit(0);
    }
    close(fds[1]);
    Outcome outcome;
    char buffer[64];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
        outcome.report.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    waitpid(pid, &outcome.status, 0);
    return outcome;
}

bool exitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

class LockedDownChild : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::strcmp(THUDMORE_SANITIZER, "tsan") == 0) {
            GTEST_SKIP() << "ThreadSanitizer's runtime maps memory as the program runs, for its "
                            "traces and for signal delivery";
        }
    }
};

// The filter itself: a system call from the child is caught and named.
TEST_F(LockedDownChild, ReportsTheSystemCallItTraps) {
    const struct {
        const char* what;
        void (*call)();
        long number;
    } cases[] = {
        {"getpid", [] { syscall(SYS_getpid); }, SYS_getpid},
        {"a write to another descriptor", [] { syscall(SYS_write, 2, "", 0); }, SYS_write},
    };
    for (const auto& c : cases) {
        const Outcome outcome = runLockedDown(c.call);
        EXPECT_EQ(outcome.report, "syscall " + std::to_string(c.number)) << c.what;
        EXPECT_TRUE(exitedWith(outcome.status, 3)) << c.what << ": status " << outcome.status;
    }
}

class LockedDownAudioPath : public LockedDownChild,
                            public ::testing::WithParamInterface<ProcessorPath> {};

TEST_P(LockedDownAudioPath, LongSessionMakesNoSystemCall) {
    if (!setProcessorPath(GetParam())) {
        GTEST_SKIP() << "this processor lacks the path";
    }
    AEffect* effect = VSTPluginMain(nullptr);
    ASSERT_NE(effect, nullptr);
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    rtsafety::Session session;
    const Outcome outcome = runLockedDown([&] {
        session.run(effect, true, [&](float** in, float** out, int32_t n) {
            effect->processReplacing(effect, in, out, n);
        });
    });
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(outcome.report, "done");
    EXPECT_TRUE(exitedWith(outcome.status, 0)) << "status " << outcome.status;
}

} // namespace

// The VST 3 edition's factory, linked in from vst3/plugin.cpp.
extern "C" vst3::IPluginFactory* GetPluginFactory();

namespace {

// The VST 3 edition's process at every block size from 1 to 4096, separate
// and in place, every block carrying parameter changes (points inside the
// block, the bypass among them), and blocks with buffers missing.
TEST_P(LockedDownAudioPath, Vst3ProcessMakesNoSystemCall) {
    using namespace vst3;
    if (!setProcessorPath(GetParam())) {
        GTEST_SKIP() << "this processor lacks the path";
    }
    IPluginFactory* factory = GetPluginFactory();
    PClassInfo info;
    void* obj = nullptr;
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    ASSERT_EQ(factory->createInstance(info.cid, kIAudioProcessorIid.bytes, &obj), kResultOk);
    auto* processor = static_cast<IAudioProcessor*>(obj);
    vst3_host::Changes changes;
    changes.add(0, {{0, 0.3}, {17, 0.9}, {200, 0.1}}).add(1, {{50, 0.0}, {90, 1.0}});
    changes.add(2, {{120, 1.0}, {300, 0.0}});
    AudioBusBuffers in{2, 0, {nullptr}};
    AudioBusBuffers out{2, 0, {nullptr}};
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = &changes;
    std::vector<float> buffers[4];
    for (std::vector<float>& b : buffers) {
        b.assign(rtsafety::kMaxBlock, 0.25f);
    }
    float* ins[2] = {buffers[0].data(), buffers[1].data()};
    float* outs[2] = {buffers[2].data(), buffers[3].data()};
    float* missing[2] = {buffers[0].data(), nullptr};
    auto blocks = [&] {
        data.inputs = &in;
        for (int32_t n = 1; n <= rtsafety::kMaxBlock; ++n) {
            in.channelBuffers32 = ins;
            out.channelBuffers32 = n % 3 == 0 ? ins : n % 7 == 0 ? missing : outs;
            data.numSamples = n;
            processor->process(data);
        }
        data.inputs = nullptr;
        processor->process(data);
    };
    // Once before: UndefinedBehaviorSanitizer checks the dynamic type behind
    // each interface call, probing memory with a pipe the first time it meets
    // a type.
    blocks();
    const Outcome outcome = runLockedDown(blocks);
    processor->release();
    EXPECT_EQ(outcome.report, "done");
    EXPECT_TRUE(exitedWith(outcome.status, 0)) << "status " << outcome.status;
}

} // namespace

// The CLAP edition's entry, linked in from clap/plugin.cpp.
extern "C" const clap::clap_plugin_entry clap_entry;

namespace {

// The CLAP edition's process at every block size from 1 to 4096, separate
// and in place, every block carrying value events inside it (the bypass and
// the power among them), blocks with the input or the output missing, and a
// flush while not processing.
TEST_P(LockedDownAudioPath, ClapProcessMakesNoSystemCall) {
    using namespace clap;
    if (!setProcessorPath(GetParam())) {
        GTEST_SKIP() << "this processor lacks the path";
    }
    clap_entry.init("");
    const auto* factory =
        static_cast<const clap_plugin_factory*>(clap_entry.get_factory(kPluginFactoryId));
    clap_host_side::TestHost host;
    host.checkThreads = false;
    const clap_plugin* plugin = factory->create_plugin(factory, &host.host, "orvelle.thudmore");
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
    ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, rtsafety::kMaxBlock));
    const auto* params =
        static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, kExtParams));
    clap_host_side::InEvents events;
    events.add(0, 0, 0.3).add(17, 0, 0.9).add(50, 1, 0.0).add(90, 1, 1.0);
    events.add(120, 2, 1.0).add(200, 0, 0.1).add(300, 2, 0.0);
    clap_host_side::OutEvents sent;
    std::vector<float> buffers[4];
    for (std::vector<float>& b : buffers) {
        b.assign(rtsafety::kMaxBlock, 0.25f);
    }
    float* ins[2] = {buffers[0].data(), buffers[1].data()};
    float* outs[2] = {buffers[2].data(), buffers[3].data()};
    clap_audio_buffer in{ins, nullptr, 2, 0, 0};
    clap_audio_buffer out{outs, nullptr, 2, 0, 0};
    clap_process data{};
    data.in_events = &events.list;
    data.out_events = &sent.list;
    auto blocks = [&] {
        params->flush(plugin, &events.list, &sent.list);
        plugin->start_processing(plugin);
        for (uint32_t n = 1; n <= rtsafety::kMaxBlock; ++n) {
            out.data32 = n % 3 == 0 ? ins : outs;
            data.frames_count = n;
            data.audio_inputs = n % 7 == 0 ? nullptr : &in;
            data.audio_inputs_count = n % 7 == 0 ? 0 : 1;
            data.audio_outputs = n % 11 == 0 ? nullptr : &out;
            data.audio_outputs_count = n % 11 == 0 ? 0 : 1;
            plugin->process(plugin, &data);
        }
        plugin->stop_processing(plugin);
    };
    blocks();
    const Outcome outcome = runLockedDown(blocks);
    plugin->deactivate(plugin);
    plugin->destroy(plugin);
    EXPECT_EQ(outcome.report, "done");
    EXPECT_TRUE(exitedWith(outcome.status, 0)) << "status " << outcome.status;
}

} // namespace

namespace {

INSTANTIATE_TEST_SUITE_P(Paths, LockedDownAudioPath,
                         ::testing::Values(ProcessorPath::sse2, ProcessorPath::avx2), pathTestName);

} // namespace
