#include "unprivileged.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kiv::testing {

namespace {

// Debian's nobody and nogroup.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// LSAN_OPTIONS with its suppression file copied into `home`: the original may lie in a folder
// that nobody cannot read, and the sanitizers end the program when they cannot read it.
std::string leakOptionsFor(const std::string& options, const QString& home) {
    std::string out;
    std::size_t from = 0;
    while (from <= options.size()) {
        const std::size_t colon = std::min(options.find(':', from), options.size());
        std::string part = options.substr(from, colon - from);
        if (startsWith(part, "suppressions=")) {
            const QString copy = QDir(home).filePath(QStringLiteral("lsan.supp"));
            QFile::copy(QString::fromStdString(part.substr(std::strlen("suppressions="))), copy);
            part = "suppressions=" + copy.toStdString();
        }
        if (!part.empty())
            out += (out.empty() ? "" : ":") + part;
        from = colon + 1;
    }
    return out;
}

// The environment of the child: ours, with a home, temporary and runtime folder it owns, and
// without what would make the child run other tests than the one asked for.
std::vector<std::string> childEnvironment(const QString& home) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (startsWith(variable, "HOME=") || startsWith(variable, "TMPDIR=") ||
            startsWith(variable, "XDG_RUNTIME_DIR=") || startsWith(variable, "GTEST_"))
            continue;
        if (startsWith(variable, "LSAN_OPTIONS=")) {
            environment.push_back("LSAN_OPTIONS=" +
                                  leakOptionsFor(variable.substr(std::strlen("LSAN_OPTIONS=")), home));
            continue;
        }
        environment.push_back(variable);
    }
    const std::string folder = home.toStdString();
    for (const char* name : {"HOME=", "TMPDIR=", "XDG_RUNTIME_DIR="})
        environment.push_back(name + folder);
    return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

void writeAll(int fd, const char* text) {
    const std::size_t size = std::strlen(text);
    [[maybe_unused]] const ssize_t wrote = ::write(fd, text, size);
}

} // namespace

bool rerunUnprivileged() {
    if (::geteuid() != 0)
        return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();

    char folder[] = "/tmp/kiv-unprivileged-XXXXXX";
    if (!::mkdtemp(folder) || ::chown(folder, kNobody, kNogroup) != 0) {
        ADD_FAILURE() << "no folder for the unprivileged run: " << std::strerror(errno);
        return true;
    }
    const QString home = QString::fromLocal8Bit(folder);

    // Everything the child needs is made before the fork: between fork and exec it may only make
    // system calls (another thread may have held the allocator's lock).
    std::vector<std::string> arguments = {"unprivileged", "--gtest_filter=" + name, "--gtest_color=no"};
    std::vector<std::string> environment = childEnvironment(home);
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(environment);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        QDir(home).removeRecursively();
        return true;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        if (::chdir(folder) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 ||
            ::setuid(kNobody) != 0) {
            writeAll(STDERR_FILENO, "could not become the user nobody\n");
            ::_exit(127);
        }
        // This program again, reached through the process's own link: the folder it lies in may
        // be closed to nobody.
        ::execve("/proc/self/exe", argv.data(), envp.data());
        writeAll(STDERR_FILENO, "could not start the program again\n");
        ::_exit(127);
    }
    ::close(output[1]);
    std::string said;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(output[0], buffer, sizeof buffer);
        if (got > 0)
            said.append(buffer, std::size_t(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(output[0]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    QDir(home).removeRecursively();

    const bool passed = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        said.find("[       OK ] " + name) != std::string::npos;
    EXPECT_TRUE(passed) << name << " as the user nobody:\n" << said;
    return true;
}

} // namespace kiv::testing
