// Session bus tests: a dbus-daemon the test starts (stopped by its pid) and client calls.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bustest {

// A dbus-daemon of the test's own: "--session" or a configuration file given. Its address is read
// from "--print-address"; the daemon is stopped (SIGTERM, then SIGKILL) by its pid.
class Daemon {
public:
    // config empty: the standard session configuration. env: NAME=VALUE pairs for the daemon (and
    // so for programs it activates).
    explicit Daemon(const std::string& config = "", const std::vector<std::string>& env = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (fds[1] == 3) fcntl(3, F_SETFD, 0);
            else dup2(fds[1], 3);
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::string config_arg = "--config-file=" + config;
            const char* argv[] = {"dbus-daemon", config.empty() ? "--session" : config_arg.c_str(), "--nofork",
                                  "--print-address=3", "--nopidfile", nullptr};
            execvp("dbus-daemon", const_cast<char* const*>(argv));
            _exit(127);
        }
        close(fds[1]);
        // The address line, within 10 seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buf[512];
        while (address_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            address_.append(buf, size_t(n));
        }
        close(fds[0]);
        if (size_t nl = address_.find('\n'); nl != std::string::npos) address_.resize(nl);
        else address_.clear();
    }
    ~Daemon() { Stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    const std::string& Address() const { return address_; }
    bool Running() const { return pid_ > 0 && !address_.empty(); }
    // Signal sig, then waited for (SIGKILL after 5 seconds).
    void Stop(int sig = SIGTERM) {
        if (pid_ <= 0) return;
        kill(pid_, sig);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// A configuration that lets every user connect (the session one admits only its own user).
inline std::string OpenToEveryoneConfig() {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:tmpdir=/tmp</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// A client connection to an address; null when it cannot connect.
inline sd_bus* Connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_close_unref(bus);
        return nullptr;
    }
    // A program under a sanitizer on a loaded machine may take longer than the library's 25 s to
    // answer a call that starts an output.
    sd_bus_set_method_call_timeout(bus, 120ull * 1000 * 1000);
    return bus;
}

// What a call answered: the error's name, or the text, path or number.
struct Reply {
    std::string error;
    std::string text;
    int32_t number = 0;
    bool Ok() const { return error.empty(); }
};

inline Reply Read(int r, sd_bus_error& error, sd_bus_message* reply) {
    Reply out;
    if (r < 0) {
        out.error = error.name ? error.name : "errno";
        if (!error.name) out.text = std::strerror(-r);
        else out.text = error.message ? error.message : "";
    } else if (reply) {
        const char* sig = sd_bus_message_get_signature(reply, 1);
        if (sig && (std::strcmp(sig, "s") == 0 || std::strcmp(sig, "o") == 0)) {
            const char* t = nullptr;
            sd_bus_message_read_basic(reply, sig[0], &t);
            out.text = t ? t : "";
        } else if (sig && std::strcmp(sig, "i") == 0) {
            sd_bus_message_read_basic(reply, 'i', &out.number);
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return out;
}

// A blocking call on a client connection: types and arguments as sd_bus_call_method takes them.
template <class... Args>
Reply Call(sd_bus* bus, const std::string& path, const char* interface, const char* member, const char* types,
           Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, "com.ostrel.Corvane", path.c_str(), interface, member, &error, &reply, types,
                                     args...);
    return Read(r, error, reply);
}

}  // namespace bustest
