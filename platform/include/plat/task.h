// Task services: the add-in start-up, console and log lines, the task status list, message
// queues and the stop tests.
#pragma once

#include "plat/types.h"

// The system's main routine. The platform's start-up initialises the runtime, calls it on the
// task's one thread with the module handle and the argument vector exactly as the console gave
// them (argv[0] is the task's name) and hands its status word back to the server.
plat::Status taskMain(plat::ModuleHandle module, int argc, char* argv[]);

namespace plat {

// Writes one line to the server console and log. The platform adds nothing to the text when
// status is 0.
void logLine(const char* text, Status status);

// Sets the text of the calling task's default status line.
void setStatusText(const char* text);

// Reports the calling task's module and its current default status line (0 when none).
void queryTaskDefaults(ModuleHandle* module, StatusLineHandle* line);

// Deletes a status line; 0 is ignored.
void deleteStatusLine(StatusLineHandle line);

// Creates a status line for a task name (shown with an empty text); 0 when it cannot be made.
StatusLineHandle createStatusLine(const char* taskName);

// Makes a status line the module's default, the one setStatusText writes to.
void setDefaultStatusLine(ModuleHandle module, StatusLineHandle line);

// Creates a message queue. status::kQueueExists when a live process holds that name already,
// status::kQueueNotCreated when the claim cannot be made for any other reason.
Status queueCreate(const char* name, std::uint16_t maxMessages, std::uint32_t options);

// Opens a message queue created before.
Status queueOpen(const char* name, std::uint32_t options, QueueHandle* queue);

// Closes a message queue; the name becomes free again.
Status queueClose(QueueHandle queue, std::uint32_t options);

// Non-zero when the server has asked the task to stop.
int isStopRequested();

// Lets the server do pending work for the task; non-zero when the task should stop.
int yieldToServer();

}  // namespace plat
