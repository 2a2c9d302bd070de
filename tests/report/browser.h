// Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe: the
// browser reads NUL-terminated JSON commands on fd 3 and writes replies and events on fd 4).
// Every wait is bounded; the browser is killed when the object goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing.h"

namespace report_test {

using nlohmann::json;

// The browser to run: $QUORVEL_CHROMIUM, else chromium on the PATH; empty when there is none.
std::string chromiumPath();

class Browser {
public:
    explicit Browser(const std::string& program);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Opens a page target and attaches to it; enables Runtime, Network, Log and Page events.
    void openPage(int width, int height);
    // A command to the page (or to the browser with toBrowser); throws std::runtime_error on
    // an error reply or when no reply comes in time.
    json call(const std::string& method, const json& params = json::object(), bool toBrowser = false);
    // Navigates and waits for the load event.
    void navigate(const std::string& url);
    // The value of a JavaScript expression (returned by value; a promise is waited for); an
    // exception in it throws.
    json evaluate(const std::string& expression);
    // A PNG of the whole page.
    std::string screenshot();
    // The page printed to PDF as Chromium prints it (A4 unless the page's @page says otherwise).
    std::string printToPdf();
    // A key pressed and released on the focused element, as the keyboard sends it.
    void pressKey(const std::string& key, const std::string& code, int keyCode, const std::string& text = "");
    // The viewport's width and height in CSS pixels, as a phone (mobile) or a desktop shows it.
    void resize(int width, int height, bool mobile);

    // Waits for an event of this method whose parameters have key == value (bounded wait).
    void waitFor(const std::string& method, const std::string& key, const std::string& value);

    // Every event received so far.
    const std::vector<json>& events() const { return events_; }

private:
    json readMessage(std::chrono::steady_clock::time_point deadline);
    void waitForEvent(const std::string& method, std::chrono::steady_clock::time_point deadline);

    testing_support::TempDir profile_;
    int pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    int nextId_ = 1;
    std::string session_;
    std::string buffer_;
    std::vector<json> events_;
};

}  // namespace report_test
