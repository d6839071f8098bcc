#pragma once

#include <QApplication>

#include <functional>

namespace tvm {

// The process's application object. An exception that escapes a slot, a timer callback or an
// event handler ends only the action that raised it: it is logged in one line, reported
// through `on_error` (a critical box in the running program) and the event loop goes on.
class TavimoraApplication final : public QApplication
{
public:
    using ErrorReporter = std::function<void(const QString &message)>;

    TavimoraApplication(int &argc, char **argv);

    void set_error_reporter(ErrorReporter on_error) { on_error_ = std::move(on_error); }
    const ErrorReporter &error_reporter() const { return on_error_; }

    bool notify(QObject *receiver, QEvent *event) override;

private:
    void report(const QObject *receiver, const QString &message);

    ErrorReporter on_error_;
    bool reporting_ = false;
};

} // namespace tvm
