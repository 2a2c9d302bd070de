/*
 * Wraps a named message queue as a claim: open creates and then opens it, and close gives it up
 * once, whether called directly or by the destructor.
 */
#include "task/TaskQueue.h"

#include "notes/NotesException.h"
#include "plat/codes.h"
#include "plat/task.h"

namespace {

constexpr std::uint16_t kMaxMessages = 0xFFFF;

}  // namespace

TaskQueue::~TaskQueue() { close(); }

void TaskQueue::open(const std::string& name) {
    if (!notOpen) return;
    if (plat::Status s = plat::queueCreate(name.c_str(), kMaxMessages, 0))
        throw NotesException(s == plat::status::kQueueExists ? "Instance already running" : "Unable create add-in messgae queue", s);
    plat::QueueHandle opened = 0;
    if (plat::Status s = plat::queueOpen(name.c_str(), 0, &opened)) throw NotesException("Unable open add-in messgae queue", s);
    handle = opened;
    // Cleared only after both calls succeeded, so close never passes on a handle that was not
    // opened.
    notOpen = false;
}

void TaskQueue::close() {
    if (notOpen) return;
    plat::queueClose(handle, 0);
    notOpen = true;
    handle = 0;
}

bool isTerminationRequested() { return plat::isStopRequested() != 0; }

bool yieldToServer() { return plat::yieldToServer() != 0; }
