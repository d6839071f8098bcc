/*
 * Checks the review of a whole case from two sides: the worker thread that turns marked steps and
 * their keyframes into one model request, and the session that gathers steps, starts that thread
 * and passes on its result. The thread tests run a thread to its end, then look at its signals and
 * at what a scripted backend recorded. The session tests go in the order switch on, show frames,
 * mark a step, start the review, and some then reset or shut down. Where streaming or cancelling
 * matters, OllamaBackend talks to a local fake HTTP server.
 */
#include "core/coach/ai_full_case_thread.h"
#include "core/coach/coach_session.h"
#include "core/coach/ollama_backend.h"
#include "test_support.h"

#include "base/error.h"

#include "fake_http_server.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>

namespace tvm {
namespace {

// A backend that records what it was asked and answers as scripted.
class RecordingBackend final : public BaseCoachBackend
{
public:
    // Set these before a review starts: respond() reads them on the review thread without taking
    // the mutex. A non-empty failure wins over the answer, and the delay comes first in both
    // cases.
    QString answer = QStringLiteral("Review text");
    QString failure; // when set, requests fail with it
    int delay_ms = 0;

    // Keeps the blue value of the first frame's corner pixel. That is enough to tell which frame
    // came first, because the test frames differ in blue alone. Without frames the old value
    // stays.
    QString analyze_step(const std::vector<cv::Mat> &frames, const QString &prompt) const override
    {
        record(QStringLiteral("step"), int(frames.size()), prompt);
        if (!frames.empty())
            first_pixel_ = frames.front().at<cv::Vec3b>(0, 0)[0];
        return respond();
    }
    QString analyze_text(const QString &prompt) const override
    {
        record(QStringLiteral("text"), 0, prompt);
        return respond();
    }
    bool is_available() const override { return true; }
    QString model() const override { return QStringLiteral("recording"); }

    // The interface's calls are const, so what they record has to be mutable. A count of -1 means
    // that nothing was asked yet, since 0 is a real count for text requests.
    mutable std::mutex mutex;
    mutable QString kind;
    mutable int frame_count = -1;
    mutable QString prompt;
    mutable int first_pixel_ = -1;

private:
    void record(const QString &k, int n, const QString &p) const
    {
        const std::lock_guard lock(mutex);
        kind = k;
        frame_count = n;
        prompt = p;
    }
    // Runs after record() has released the mutex, so a delayed request does not block a look at
    // what was asked.
    QString respond() const
    {
        if (delay_ms > 0)
            QThread::msleep(ulong(delay_ms));
        if (!failure.isEmpty())
            throw Error(failure);
        return answer;
    }
};

// Gives n frames whose blue value rises by one, starting at value: frames(4, 100) holds 100, 101,
// 102 and 103. Keep value + n - 1 at 255 or below, because 8-bit channels saturate and later
// frames would look alike.
std::vector<cv::Mat> frames(int n, int value)
{
    std::vector<cv::Mat> out;
    for (int i = 0; i < n; ++i)
        out.push_back(cv::Mat(192, 256, CV_8UC3, cv::Scalar(value + i, 0, 0)));
    return out;
}

// Step sizes of 10, 0 and 4 frames give the total of 14 and the prompt ranges 1-10, none and
// 11-14. The step in the middle shows that a gap does not shift the numbering of the next one.
// Blue starts at 100 in the last step, so its frames cannot be mistaken for those of the first,
// which hold 0 to 9.
std::vector<CoachStepEntry> three_steps()
{
    return {{QStringLiteral("Main wound"), 10.0, StepStats {12.0, 9.0, std::nullopt},
             QStringLiteral("f1"), frames(10, 0)},
            {QStringLiteral("Rhexis"), 20.0, StepStats {}, QStringLiteral("f2"), {}},
            {QStringLiteral("Hydro"), 5.0, StepStats {6.0, 4.0, std::nullopt}, QStringLiteral("f3"),
             frames(4, 100)}};
}

// Runs the thread to its end and gives (feedback, error) signal arguments.
std::pair<QList<QList<QVariant>>, QList<QList<QVariant>>> run_to_end(AIFullCaseThread &thread)
{
    // The spies have to exist before the start, or a thread that ends at once would emit its
    // signals unheard.
    QSignalSpy feedback(&thread, &AIFullCaseThread::feedback_ready);
    QSignalSpy error(&thread, &AIFullCaseThread::error_occurred);
    QSignalSpy finished(&thread, &QThread::finished);
    thread.start();
    // A thread that fails at once may finish before a wait could begin: wait on the count.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, tvm::test::PATIENCE_MS));
    // Delivers whatever is still queued for this thread before the spies are copied.
    QCoreApplication::processEvents();
    // A QSignalSpy is itself a list of argument lists, so this copies the recorded signals and
    // they outlive the spies.
    return {feedback, error};
}

TEST(AIFullCaseThread, SendsAllKeyframesInStepOrderWithThePrompt)
{
    auto backend = std::make_shared<RecordingBackend>();
    AIFullCaseThread thread(backend, three_steps(), 35.0, 2);
    test::StdoutCapture out;
    const auto [feedback, error] = run_to_end(thread);
    ASSERT_EQ(feedback.size(), 1);
    EXPECT_EQ(feedback[0][0].toString(), QStringLiteral("Review text"));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(backend->kind, QStringLiteral("step"));
    EXPECT_EQ(backend->frame_count, 14);
    // Blue 0 belongs to the first frame of the first step; 100 would mean that the last step was
    // sent first.
    EXPECT_EQ(backend->first_pixel_, 0);
    // The prompt is built again after the run and must equal the one sent, so build_prompt() may
    // not depend on whether the thread has run.
    EXPECT_EQ(backend->prompt, thread.build_prompt());
    EXPECT_TRUE(backend->prompt.contains(QStringLiteral("(frames 1-10)")));
    EXPECT_TRUE(backend->prompt.contains(QStringLiteral("(no frames)")));
    EXPECT_TRUE(backend->prompt.contains(QStringLiteral("(frames 11-14)")));
    EXPECT_TRUE(out.text().contains("AI Coach: sending 14 total frames for 3 steps\n"));
}

TEST(AIFullCaseThread, CaseWithoutFramesAsksForTextOnly)
{
    auto backend = std::make_shared<RecordingBackend>();
    std::vector<CoachStepEntry> steps = three_steps();
    // The steps and their statistics stay and only the frames go, so it is the number of frames,
    // not of steps, that selects a text request.
    for (auto &s : steps)
        s.frames.clear();
    AIFullCaseThread thread(backend, steps, 35.0, 0);
    test::StdoutCapture out;
    const auto [feedback, error] = run_to_end(thread);
    EXPECT_EQ(feedback.size(), 1);
    EXPECT_EQ(backend->kind, QStringLiteral("text"));
    EXPECT_TRUE(backend->prompt.contains(QStringLiteral("\nNo video frames available.\n")));
    EXPECT_TRUE(out.text().contains("AI Coach: text-only analysis for 3 steps\n"));
}

TEST(AIFullCaseThread, FailureBecomesExactlyOneErrorSignal)
{
    auto backend = std::make_shared<RecordingBackend>();
    backend->failure = QStringLiteral("Connection refused by 127.0.0.1:11434");
    AIFullCaseThread thread(backend, three_steps(), 35.0, 0);
    test::StdoutCapture out;
    const auto [feedback, error] = run_to_end(thread);
    EXPECT_TRUE(feedback.isEmpty());
    ASSERT_EQ(error.size(), 1);
    // The thread catches the backend's Error and puts a prefix before its text. An exception that
    // left the thread's run function would end the whole program.
    EXPECT_EQ(error[0][0].toString(),
              QStringLiteral("AI Coach error: Connection refused by 127.0.0.1:11434"));

    // A null backend is accepted by the constructor and has to end in one error signal, not in a
    // crash on the worker thread. Its wording is left open here.
    AIFullCaseThread without_backend(nullptr, three_steps(), 1.0, 0);
    const auto [none, failed] = run_to_end(without_backend);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(failed.size(), 1);
}

TEST(AIFullCaseThread, ReviewAgainstAStreamingOllama)
{
    test::FakeHttpServer server([](const test::ReceivedRequest &) {
        return test::ollama_stream({"OVERALL: ", "clean case."}, 10);
    });
    auto backend
        = std::make_shared<OllamaBackend>(QStringLiteral("llava:7b"), server.url().toString());
    AIFullCaseThread thread(backend, three_steps(), 35.0, 1);
    test::StdoutCapture out;
    const auto [feedback, error] = run_to_end(thread);
    ASSERT_EQ(feedback.size(), 1) << (error.isEmpty() ? "" : error[0][0].toString().toStdString());
    EXPECT_EQ(feedback[0][0].toString(), QStringLiteral("OVERALL: clean case."));
    const auto body = nlohmann::json::parse(server.requests().at(0).body.toStdString());
    // All pictures travel in one message beside the prompt that numbers them, so their order is
    // what ties a picture to its step.
    EXPECT_EQ(body["messages"][0]["images"].size(), 14u);
    EXPECT_EQ(QString::fromStdString(body["messages"][0]["content"]), thread.build_prompt());
}

TEST(CoachErrors, TimeOutsRefusalsAndTheRest)
{
    struct Case
    {
        const char *text;
        CoachErrorKind kind;
    };
    // Matching ignores case and knows both "timed out" and "timeout". A timeout wins over a
    // refusal when a text names both, as the fifth row shows. A text with neither, such as the
    // HTTP 401 one, is Other.
    const std::vector<Case> cases = {
        {"AI Coach error: Connection to 127.0.0.1:11434 timed out", CoachErrorKind::TimedOut},
        {"AI Coach error: Read TIMEOUT", CoachErrorKind::TimedOut},
        {"AI Coach error: Connection refused by 127.0.0.1:11434", CoachErrorKind::Refused},
        {"AI Coach error: connection REFUSED", CoachErrorKind::Refused},
        {"AI Coach error: refused, then timed out", CoachErrorKind::TimedOut},
        {"AI Coach error: Ollama returned empty response", CoachErrorKind::Other},
        {"AI Coach error: Claude API error (HTTP 401): invalid x-api-key", CoachErrorKind::Other},
    };
    for (const Case &c : cases)
        EXPECT_EQ(classify_coach_error(QString::fromUtf8(c.text)), c.kind) << c.text;
}

// The capture is a member of the fixture, so it is running before a test body creates its session
// and still runs when that session is destroyed.
class CoachSessionTest : public ::testing::Test
{
protected:
    static cv::Mat frame(int v) { return cv::Mat(48, 64, CV_8UC3, cv::Scalar(v, 0, 0)); }
    test::StdoutCapture out_;
};

TEST_F(CoachSessionTest, SwitchedOffByDefault)
{
    CoachSession session;
    EXPECT_FALSE(session.enabled());
    EXPECT_FALSE(session.backend());
    EXPECT_FALSE(session.frame_buffer().enabled());
    EXPECT_EQ(session.frame_buffer().max_frames(), 300);
    // Frames 5, 10, 15 and 20 would be kept by a session that is on, so a count of 0 shows that
    // the switch kept them out and not the sampling.
    for (int shown = 1; shown <= 20; ++shown)
        session.frame_displayed(shown, frame(shown), shown / 30.0);
    EXPECT_EQ(session.frame_buffer().frame_count(), 0);
    session.step_marked(QStringLiteral("Main wound"), 10.0, StepStats {});
    EXPECT_TRUE(session.step_data().empty());
    EXPECT_FALSE(session.review_due());
    EXPECT_FALSE(session.start_review(10.0, 0)); // no backend
}

TEST_F(CoachSessionTest, CollectsEveryFifthFrameAndKeyframesOfEachStepWhileOn)
{
    CoachSession session;
    session.set_backend(std::make_shared<RecordingBackend>());
    session.set_enabled(true);
    EXPECT_TRUE(session.frame_buffer().enabled());
    // One frame in five is kept, so 125 shown frames leave 25 in the buffer. Blue equals the frame
    // number, which lets the pixel check below tell which frame was picked.
    for (int shown = 1; shown <= 125; ++shown)
        session.frame_displayed(shown, frame(shown), shown / 25.0);
    EXPECT_EQ(session.frame_buffer().frame_count(), 25);
    session.step_marked(QStringLiteral("Rhexis"), 5.0, StepStats {4.0, 3.0, std::nullopt});
    // Marking a step empties the buffer, so the next step gets only frames shown after this
    // moment.
    EXPECT_EQ(session.frame_buffer().frame_count(), 0);
    ASSERT_EQ(session.step_data().size(), 1);
    const CoachStepEntry &entry = session.step_data().entries()[0];
    EXPECT_EQ(entry.name, QStringLiteral("Rhexis"));
    // The 25 buffered frames are thinned out to 10. The second keyframe sits at position 2, the
    // third frame pushed, which is number 3 * 5 = 15.
    EXPECT_EQ(entry.frames.size(), 10u);
    // Frames shown 5, 15, 30, ... (positions 0, 2, 5, ... of the 25 pushed).
    EXPECT_EQ(entry.frames[1].at<cv::Vec3b>(0, 0)[0], 15);
    EXPECT_EQ(entry.stats, (StepStats {4.0, 3.0, std::nullopt}));
    EXPECT_TRUE(out_.text().contains("AI Coach: saved 10 keyframes for Rhexis (25 buffered)\n"));

    // A step without frames still has its entry.
    session.step_marked(QStringLiteral("Hydro"), 2.0, StepStats {});
    EXPECT_EQ(session.step_data().entries()[1].frames.size(), 0u);
    EXPECT_TRUE(session.review_due());

    // No review is due after this although two steps were marked, so being switched on is part of
    // that condition.
    session.switch_off();
    EXPECT_FALSE(session.frame_buffer().enabled());
    EXPECT_FALSE(session.review_due());
}

TEST_F(CoachSessionTest, ReviewAnswersArriveOnTheGuiThread)
{
    auto backend = std::make_shared<RecordingBackend>();
    CoachSession session;
    session.set_backend(backend);
    session.set_enabled(true);
    session.step_marked(QStringLiteral("IOL"), 30.0, StepStats {});
    // Connected before the review starts, because this backend answers without delay.
    QSignalSpy feedback(&session, &CoachSession::feedback_ready);
    ASSERT_TRUE(session.start_review(30.0, 0));
    // Nothing runs this thread's event loop between the start and this wait, so an answer queued
    // by the worker cannot arrive too early to be seen.
    EXPECT_TRUE(feedback.wait(tvm::test::PATIENCE_MS));
    // value(0) gives a default where a list is too short, so a wait that ran out fails this
    // comparison instead of reading out of range.
    EXPECT_EQ(feedback.value(0).value(0).toString(), QStringLiteral("Review text"));
    QTRY_VERIFY_WITH_TIMEOUT(session.review_thread() == nullptr,
                             tvm::test::PATIENCE_MS); // deleted once done
}

TEST_F(CoachSessionTest, ResetWaitsForTheReviewAndDropsItsAnswer)
{
    auto backend = std::make_shared<RecordingBackend>();
    // Long enough to keep the review busy during the next calls, and short enough to end well
    // inside the reset's wait.
    backend->delay_ms = 300;
    CoachSession session;
    session.set_backend(backend);
    session.set_enabled(true);
    session.frame_displayed(5, frame(1), 0.2);
    session.step_marked(QStringLiteral("IOL"), 30.0, StepStats {});
    QSignalSpy feedback(&session, &CoachSession::feedback_ready);
    QSignalSpy error(&session, &CoachSession::error_occurred);
    ASSERT_TRUE(session.start_review(30.0, 0));
    EXPECT_FALSE(session.start_review(30.0, 0)); // one review at a time
    // Marking the step emptied the buffer, so this frame is what the reset has to remove.
    session.frame_displayed(10, frame(2), 0.4);

    session.case_reset();
    EXPECT_FALSE(session.review_running()); // waited for (up to 2000 ms)
    EXPECT_TRUE(session.step_data().empty());
    EXPECT_EQ(session.frame_buffer().frame_count(), 0);
    tvm::test::run_events_until_idle(); // a late result would be delivered now
    // The backend did succeed, so there was an answer to drop. Listeners hear nothing of it, and
    // just the printed line tells what happened.
    EXPECT_TRUE(feedback.isEmpty());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(out_.text().contains("AI Coach: review of a reset case discarded"));
}

TEST_F(CoachSessionTest, ShutDownStopsAWaitingRequest)
{
    // The model never answers: after the 2000 ms wait the request is asked to stop and the
    // thread ends on its own.
    test::FakeHttpServer silent([](const test::ReceivedRequest &) {
        test::FakeReply r;
        r.never_answer = true;
        return r;
    });
    CoachSession session;
    session.set_backend(
        std::make_shared<OllamaBackend>(QStringLiteral("llava:7b"), silent.url().toString()));
    session.set_enabled(true);
    session.step_marked(QStringLiteral("IOL"), 30.0, StepStats {});
    ASSERT_TRUE(session.start_review(30.0, 0));
    // The request has to reach the server first; otherwise the shutdown could stop the review
    // before there is a waiting request to cancel.
    QTRY_COMPARE_WITH_TIMEOUT(int(silent.requests().size()), 1, tvm::test::PATIENCE_MS);
    QSignalSpy error(&session, &CoachSession::error_occurred);
    QElapsedTimer clock;
    clock.start();
    session.shutdown();
    EXPECT_FALSE(session.review_running());
    // The 100 ms below the nominal wait leave room for timer inaccuracy.
    EXPECT_GE(clock.elapsed(), 1900); // the review was given its 2000 ms first
    // A terminated thread would say nothing: this one ended its request and reported it.
    QTRY_COMPARE_WITH_TIMEOUT(error.size(), 1, tvm::test::PATIENCE_MS);
    EXPECT_EQ(error.at(0).at(0).toString(), QStringLiteral("AI Coach error: Request cancelled"));
}

TEST_F(CoachSessionTest, AHungServerDoesNotKeepTheNextCaseFromItsReview)
{
    // The server swallows the first case's request and answers the next one.
    int requests = 0;
    // The handler refers to the counter, which is declared before the server and therefore
    // outlives it.
    test::FakeHttpServer server([&requests](const test::ReceivedRequest &) {
        if (++requests == 1) {
            test::FakeReply r;
            r.never_answer = true;
            return r;
        }
        return test::ollama_stream({"Second case: ", "steady phaco."});
    });
    CoachSession session;
    session.set_backend(
        std::make_shared<OllamaBackend>(QStringLiteral("llava:7b"), server.url().toString()));
    session.set_enabled(true);
    QSignalSpy feedback(&session, &CoachSession::feedback_ready);
    QSignalSpy error(&session, &CoachSession::error_occurred);

    session.step_marked(QStringLiteral("IOL"), 30.0, StepStats {});
    ASSERT_TRUE(session.start_review(30.0, 0));
    // The first request must be counted before the reset, or the second case could draw the reply
    // that never comes.
    QTRY_COMPARE_WITH_TIMEOUT(requests, 1, 5000);
    session.case_reset(); // the hung review is given its wait, then cancelled
    EXPECT_FALSE(session.review_running());

    // The reset keeps the backend and the switch as they were: a new step and a new start are
    // enough.
    session.step_marked(QStringLiteral("Phaco"), 50.0, StepStats {});
    // This must succeed even while the cancelled thread is still ending, so a leftover review may
    // not count as the running one.
    ASSERT_TRUE(session.start_review(50.0, 1));
    EXPECT_TRUE(feedback.wait(10000));
    EXPECT_EQ(feedback.value(0).value(0).toString(), QStringLiteral("Second case: steady phaco."));
    // The first request ended as cancelled, and its error was not the second case's.
    QTRY_VERIFY_WITH_TIMEOUT(
        out_.text().contains("AI Coach: AI Coach error: Request cancelled (case was reset)"), 5000);
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(CoachSessionTest, ACutOffAnswerIsAnErrorAndNoReview)
{
    test::FakeHttpServer server([](const test::ReceivedRequest &) {
        // Both tokens arrive intact and only the closing line is missing, so the text received
        // could pass for a finished review.
        test::FakeReply r = test::ollama_stream({"Rhexis: ", "good but"});
        r.chunks.removeLast(); // the connection ends before {"done": true}
        return r;
    });
    CoachSession session;
    session.set_backend(
        std::make_shared<OllamaBackend>(QStringLiteral("llava:7b"), server.url().toString()));
    session.set_enabled(true);
    session.step_marked(QStringLiteral("Rhexis"), 40.0, StepStats {});
    QSignalSpy feedback(&session, &CoachSession::feedback_ready);
    QSignalSpy error(&session, &CoachSession::error_occurred);
    ASSERT_TRUE(session.start_review(40.0, 0));
    EXPECT_TRUE(error.wait(10000));
    EXPECT_TRUE(error.value(0).value(0).toString().contains(
        QStringLiteral("ended before it was complete")));
    EXPECT_TRUE(feedback.isEmpty());
    // The message names neither a refusal nor a timeout, so a broken stream is not taken for a
    // server that is away.
    EXPECT_EQ(classify_coach_error(error.value(0).value(0).toString()), CoachErrorKind::Other);
}

} // namespace
} // namespace tvm
