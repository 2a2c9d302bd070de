/*
 * Starts Chromium as a child process with two pipes and turns its DevTools messages into blocking
 * calls. A command goes out through call, which numbers it, writes it and reads messages until the
 * reply with that number comes; events met on the way are kept in events_. Both waiting methods
 * look there first, as an event may arrive before the reply a caller was waiting for. openPage has
 * to run before the page methods, since it sets session_, which addresses later commands to the
 * page. No lock guards this state, so one thread is to use an object.
 */
#include "browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace report_test {
namespace {

// Only a hang guard: a page on two busy cores may take long, and an answer comes for certain.
constexpr auto kCommandTimeout = std::chrono::seconds(180);

// Collects six bits per character and gives out a byte once eight are there. "TW" is 19 and 22, so
// acc is 19 * 64 + 22 = 1238 with 12 bits; 1238 >> 4 is 77, an 'M', and 4 bits wait for the next
// character. Padding and line breaks are skipped, and bits left at the end are dropped.
std::string decodeBase64(const std::string& in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int bits = 0, acc = 0;
    for (char c : in) {
        const int v = value(c);
        if (v < 0) continue;
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

}  // namespace

std::string chromiumPath() {
    // A path from the environment is taken as it stands, without a test that it can be run; an
    // empty variable counts as unset.
    if (const char* env = std::getenv("QUORVEL_CHROMIUM"); env && *env) return env;
    for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return "";
}

Browser::Browser(const std::string& program) {
    int commands[2], replies[2];
    if (::pipe(commands) != 0 || ::pipe(replies) != 0) throw std::runtime_error("no pipes for the browser");
    const std::string userData = "--user-data-dir=" + profile_.path().string();
    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--remote-debugging-pipe",
                                     userData};
    if (::geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to run as root
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start the browser");
    if (pid_ == 0) {
        ::setpgid(0, 0);  // its helpers in one group, so that the end takes them all
        ::dup2(commands[0], 3);
        ::dup2(replies[1], 4);
        // With descriptors 0 to 2 open and no others, the pipes come out as 3 to 6: the first dup2
        // changes nothing, the second puts the reply pipe over the child's copy of commands[1],
        // and 5 and 6 are closed here. Closing 3 or 4 as well would cut the browser's own ends.
        for (int fd : {commands[0], commands[1], replies[0], replies[1]})
            if (fd > 4) ::close(fd);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // The pointers lead into the strings of args, which therefore must not change or go before
        // execv.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(commands[0]);
    ::close(replies[1]);
    // The child's ends were closed just above. If the parent kept its copy of replies[1], read
    // would not report the end of the pipe once the browser is gone.
    toBrowser_ = commands[1];
    fromBrowser_ = replies[0];
}

// Asks the browser to close and polls for its end every 20 ms for up to five seconds. The group is
// killed afterwards in either case, which also takes helpers that outlive their parent. If the
// loop has already reaped the child, the last waitpid finds none and returns at once.
Browser::~Browser() {
    if (pid_ > 0 && toBrowser_ >= 0) {
        const std::string close = json{{"id", nextId_++}, {"method", "Browser.close"}}.dump() + '\0';
        if (::write(toBrowser_, close.data(), close.size()) > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < deadline && ::waitpid(pid_, nullptr, WNOHANG) == 0)
                ::usleep(20000);
        }
    }
    if (toBrowser_ >= 0) ::close(toBrowser_);
    if (fromBrowser_ >= 0) ::close(fromBrowser_);
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// One read may bring part of a message or several. Of {"id":1}, a NUL and {"me the first is
// returned, and {"me stays in buffer_ until a later read completes it. A whole message in the
// buffer is returned even when the deadline has passed.
json Browser::readMessage(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto end = buffer_.find('\0');
        if (end != std::string::npos) {
            json message = json::parse(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
            return message;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("the browser did not answer in time");
        pollfd p{fromBrowser_, POLLIN, 0};
        // A timeout and an interrupted poll both go back to the top, where the deadline decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("the browser closed its pipe");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

json Browser::call(const std::string& method, const json& params, bool toBrowser) {
    const int id = nextId_++;
    json command = {{"id", id}, {"method", method}, {"params", params}};
    // The session id sends the command to the attached page; without it the browser itself
    // answers.
    if (!toBrowser && !session_.empty()) command["sessionId"] = session_;
    std::string text = command.dump();
    text += '\0';
    // A pipe may take just part of a long command, so writing goes on from where it stopped.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(toBrowser_, text.data() + done, text.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write to the browser");
        done += static_cast<std::size_t>(n);
    }
    // One deadline covers the whole wait, so a steady stream of events cannot prolong it.
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
    for (;;) {
        json message = readMessage(deadline);
        if (message.contains("id") && message["id"] == id) {
            if (message.contains("error")) throw std::runtime_error(method + ": " + message["error"].dump());
            return message.value("result", json::object());
        }
        if (message.contains("method")) events_.push_back(std::move(message));
    }
}

// The event found stays in events_, so a second wait for the same method returns at once unless
// the caller has removed it.
void Browser::waitForEvent(const std::string& method, std::chrono::steady_clock::time_point deadline) {
    for (const json& e : events_)
        if (e.value("method", "") == method) return;
    for (;;) {
        json message = readMessage(deadline);
        // Compared before the message is moved into events_, which leaves it without its content.
        const bool match = message.value("method", "") == method;
        if (message.contains("method")) events_.push_back(std::move(message));
        if (match) return;
    }
}

void Browser::waitFor(const std::string& method, const std::string& key, const std::string& value) {
    // Fits parameters that are strings: json::value throws when the key holds another type.
    auto match = [&](const json& e) {
        return e.value("method", "") == method && e.contains("params") && e["params"].value(key, "") == value;
    };
    for (const json& e : events_)
        if (match(e)) return;
    const auto deadline = std::chrono::steady_clock::now() + kCommandTimeout;
    for (;;) {
        json message = readMessage(deadline);
        const bool found = match(message);
        if (message.contains("method")) events_.push_back(std::move(message));
        if (found) return;
    }
}

void Browser::openPage(int width, int height) {
    const json target = call("Target.createTarget", {{"url", "about:blank"}}, true);
    // With flatten, the page's messages travel on this same pipe, marked by a sessionId, as call
    // expects.
    const json attached =
        call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, true);
    session_ = attached["sessionId"].get<std::string>();
    // A domain reports events once it is enabled, so this comes before any navigation.
    for (const char* domain : {"Runtime.enable", "Network.enable", "Log.enable", "Page.enable"}) call(domain);
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

void Browser::navigate(const std::string& url) {
    // A load event left from an earlier page would end the wait below before the new page has
    // loaded.
    std::erase_if(events_, [](const json& e) { return e.value("method", "") == "Page.loadEventFired"; });
    call("Page.navigate", {{"url", url}});
    waitForEvent("Page.loadEventFired", std::chrono::steady_clock::now() + kCommandTimeout);
}

json Browser::evaluate(const std::string& expression) {
    const json result = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("script failed: " + expression + ": " + result["exceptionDetails"].dump());
    // An expression that yields undefined has no value in the reply and becomes a JSON null.
    return result["result"].value("value", json());
}

std::string Browser::screenshot() {
    // The page is measured first, so that the clip can reach beyond the viewport down to the end
    // of the content.
    const json metrics = call("Page.getLayoutMetrics");
    const json size = metrics["cssContentSize"];
    const json shot = call("Page.captureScreenshot",
                           {{"format", "png"},
                            {"captureBeyondViewport", true},
                            {"clip", {{"x", 0}, {"y", 0}, {"width", size["width"]}, {"height", size["height"]}, {"scale", 1}}}});
    return decodeBase64(shot["data"].get<std::string>());
}

std::string Browser::printToPdf() {
    const json pdf = call("Page.printToPDF", {{"preferCSSPageSize", true}, {"printBackground", false}});
    return decodeBase64(pdf["data"].get<std::string>());
}

void Browser::pressKey(const std::string& key, const std::string& code, int keyCode, const std::string& text) {
    // A key with text is sent as keyDown, which also enters the character; one without text is
    // sent as rawKeyDown.
    json down = {{"type", text.empty() ? "rawKeyDown" : "keyDown"}, {"key", key}, {"code", code},
                 {"windowsVirtualKeyCode", keyCode}};
    if (!text.empty()) down["text"] = text;
    call("Input.dispatchKeyEvent", down);
    call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", keyCode}});
}

void Browser::resize(int width, int height, bool mobile) {
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", mobile}});
}

}  // namespace report_test
