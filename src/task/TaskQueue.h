// The task's message queue, held only as the claim that keeps a second instance from running,
// and the stop tests between units of work.
#pragma once

#include <string>

#include "plat/types.h"

class TaskQueue {
public:
    TaskQueue() = default;
    ~TaskQueue();
    TaskQueue(const TaskQueue&) = delete;
    TaskQueue& operator=(const TaskQueue&) = delete;

    // Creates and opens the queue; NotesException "Instance already running" (status 1121) when
    // another instance holds the name, other contexts for other failures.
    void open(const std::string& name);
    // Closes the queue when open; the name becomes free again.
    void close();

    plat::QueueHandle handle = 0;
    bool notOpen = true;
};

// True when the server has asked the task to stop.
bool isTerminationRequested();

// Lets the server do pending work for the task; true when the task should stop.
bool yieldToServer();
