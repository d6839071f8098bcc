#pragma once

#include <QPointer>
#include <QThread>

#include <functional>

namespace tvm {

// A worker thread the main window may have to stop at close: the thread and how to ask it
// to cancel (for an ffmpeg job, its `cancel`). Either may be empty.
struct WorkerHandle
{
    QPointer<QThread> thread;
    std::function<void()> cancel;

    bool running() const { return thread && thread->isRunning(); }
};

} // namespace tvm
