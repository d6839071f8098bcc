/*
 * Checks how the window handles the end of an AI coach review, both by calling the two handlers
 * directly and by running a whole session against a local HTTP server. A session collects
 * displayed frames, ties them to steps as these are marked, and sends them to its backend when a
 * review starts. The result comes back as a signal with feedback or an error, which the tests
 * connect to the handlers, and these act on the window through a set of hooks. Here the hooks
 * belong to a small recording struct, so each test can compare notes, prompts, status lines and
 * autosaves. Waiting is done by running the event loop, since both the review's answer and the
 * autosave arrive later.
 */
#include "test_support.h"
#include "ui/coach/case_review_dialog.h"
#include "ui/coach/coach_handlers.h"

#include "core/coach/coach_session.h"
#include "core/coach/ollama_backend.h"
#include "core/coach/openai_backend.h"
#include "core/timing/annotation_list.h"

#include "fake_http_server.h"
#include "scripted_prompts.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <nlohmann/json.hpp>

namespace tvm {
namespace {

using test::ScriptedPrompts;

// A stand-in for the main window's side of the handlers.
struct FakeWindow
{
    ScriptedPrompts prompts;
    std::vector<Annotation> annotations;
    QStringList statuses;
    int autosaves = 0;
    int coach_off_shown = 0;
    // Started when the note is added and read when the autosave hook runs, so it measures the
    // delay between the two.
    QElapsedTimer since_review;

    // The lambdas keep a pointer to this struct, so it must stay alive and in place until the
    // delayed autosave has run. The tests declare it before the session for the same reason.
    CoachWindowHooks hooks()
    {
        CoachWindowHooks h;
        h.prompts = &prompts;
        h.add_annotation = [this](const Annotation &a) {
            annotations.push_back(a);
            since_review.start();
        };
        h.show_status = [this](const QString &s) {
            statuses << s;
        };
        h.autosave = [this] {
            ++autosaves;
            autosave_after_ms = since_review.elapsed();
        };
        h.show_coach_off = [this] {
            ++coach_off_shown;
        };
        return h;
    }
    // Stays at -1 until an autosave happens, so a missing one cannot be taken for one after 0 ms.
    qint64 autosave_after_ms = -1;
};

// Makes a plain 640 by 480 picture whose first and third channels depend on `v`, so frames with
// different numbers differ. Keep `v` within 0 to 255, the range of an 8-bit channel.
cv::Mat frame(int v)
{
    return cv::Mat(480, 640, CV_8UC3, cv::Scalar(v, 128, 255 - v));
}

// A session that is switched on, which only tests do.
void switch_on(CoachSession &session, std::shared_ptr<const BaseCoachBackend> backend)
{
    session.set_backend(std::move(backend));
    session.set_enabled(true);
}

TEST(CoachReview, ReviewNoteIsKeptButNeverShownAsAnOverlay)
{
    const Annotation note = review_annotation(QStringLiteral("OVERALL: fine."));
    EXPECT_EQ(note.timestamp, 0.0);
    EXPECT_EQ(note.text, QStringLiteral("OVERALL: fine."));
    EXPECT_FALSE(note.minimized);
    EXPECT_EQ(note.source, QStringLiteral("ai_coach"));
    EXPECT_EQ(note.step, QStringLiteral("full_case"));
    EXPECT_EQ(
        note.to_json().dump(),
        R"({"timestamp":0.0,"text":"OVERALL: fine.","minimized":false,"source":"ai_coach","step":"full_case"})");

    AnnotationList notes;
    notes.replace({note});
    // The note's own time is 0.0, so an ordinary note would be expected to come up at this moment;
    // the second check looks just after it.
    EXPECT_FALSE(notes.due_at(0.0));
    EXPECT_FALSE(notes.due_at(0.3));
    EXPECT_EQ(ai_coach_off_text(), QStringLiteral("AI Coach: OFF"));
}

TEST(CoachReview, FeedbackIsShownKeptAndSavedAfter200Ms)
{
    FakeWindow window;
    CoachSession session;
    // Gives the session one step, so that finding its step data empty at the end shows that the
    // handler cleared it.
    session.step_data().append(QStringLiteral("IOL"), 20.0, StepStats {}, {});
    const QString review
        = QStringLiteral("OVERALL: Smooth case.\nSTEP-BY-STEP:\nIOL: centred well.");

    // Runs while on_full_case_feedback is still waiting for its dialog, which is the only time the
    // half-done state can be seen: the note is already kept and the dialog is not yet closed.
    window.prompts.push_dialog([&](QDialog &d) {
        auto *dialog = dynamic_cast<CaseReviewDialog *>(&d);
        EXPECT_TRUE(dialog);
        // Leaves early because the checks below use the pointer. A fatal assertion is no help
        // here, as the lambda has to return a value.
        if (!dialog)
            return int(QDialog::Rejected);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("AI Coach \u2014 Case Review"));
        EXPECT_EQ(dialog->size(), QSize(600, 450));
        EXPECT_TRUE(dialog->text_view()->isReadOnly());
        EXPECT_EQ(dialog->text_view()->toPlainText(), review);
        EXPECT_TRUE(dialog->text_view()->styleSheet().contains(QStringLiteral("13px")));
        EXPECT_EQ(dialog->text_view()->document()->firstBlock().blockFormat().lineHeight(), 140.0);
        // Already kept with the case while the dialog is open.
        EXPECT_EQ(window.annotations.size(), 1u);
        EXPECT_EQ(dialog->copy_button()->text(), QStringLiteral("Copy to Clipboard"));
        dialog->copy_button()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), review);
        dialog->ok_button()->click();
        return dialog->result();
    });
    test::StdoutCapture out;
    on_full_case_feedback(review, session, window.hooks());

    EXPECT_EQ(window.prompts.titles(), QStringList {QStringLiteral("AI Coach \u2014 Case Review")});
    ASSERT_EQ(window.annotations.size(), 1u);
    EXPECT_EQ(window.annotations[0], review_annotation(review));
    EXPECT_EQ(window.statuses, QStringList {QStringLiteral("AI Coach: review complete")});
    EXPECT_TRUE(session.step_data().empty());
    // The handler has returned but the event loop has not run since, so the delayed save cannot
    // have happened yet.
    EXPECT_EQ(window.autosaves, 0); // not at once
    QTRY_COMPARE_WITH_TIMEOUT(window.autosaves, 1, tvm::test::PATIENCE_MS);
    // 190 and not 200, because Qt's default coarse timers may fire up to 5% early, which is 10 ms
    // here.
    EXPECT_GE(window.autosave_after_ms, 190);
    // The count is of the whole text with its line breaks: 21 + 1 + 13 + 1 + 18 = 54.
    EXPECT_TRUE(out.text().startsWith("AI Coach: full case review received (54 chars)\n"))
        << out.text().toStdString();
}

TEST(CoachReview, ErrorsByKind)
{
    const QString unavailable = QStringLiteral(
        "Could not connect to the AI backend.\n\nThe AI Coach has been disabled for this "
        "session.\nCheck that your backend (e.g. Ollama) is running and try again.");
    struct Case
    {
        const char *error;
        const char *status; // nullptr: none
        bool switched_off;
    };
    // The rows cover both spellings, "timed out" and "Timeout", and a "REFUSED" in capitals. The
    // fourth row holds both signs, and there the timeout wins, so the coach stays on. The last row
    // matches neither and only gets printed.
    const std::vector<Case> cases = {
        {"AI Coach error: Connection to 127.0.0.1:11434 timed out",
         "AI Coach: model timed out \u2014 try a faster backend", false},
        {"AI Coach error: ReadTimeout", "AI Coach: model timed out \u2014 try a faster backend",
         false},
        {"AI Coach error: Connection REFUSED by 127.0.0.1:11434", nullptr, true},
        {"AI Coach error: refused after the request timed out",
         "AI Coach: model timed out \u2014 try a faster backend", false},
        {"AI Coach error: Ollama returned empty response", nullptr, false},
    };
    for (const Case &c : cases) {
        // Window and session are new for each row, because a refused connection switches the
        // session off and would spoil the rows after it.
        FakeWindow window;
        CoachSession session;
        switch_on(session, std::make_shared<OllamaBackend>());
        session.step_data().append(QStringLiteral("IOL"), 20.0, StepStats {}, {});
        test::StdoutCapture out;
        on_coach_error(QString::fromUtf8(c.error), session, window.hooks());

        // The prefix appears twice in the output, since the handler puts its own "AI Coach: "
        // before a message that already starts with it.
        EXPECT_EQ(out.text(), QByteArray("AI Coach: ") + c.error + "\n") << c.error;
        EXPECT_EQ(window.statuses,
                  c.status ? QStringList {QString::fromUtf8(c.status)} : QStringList {})
            << c.error;
        EXPECT_EQ(session.enabled(), !c.switched_off) << c.error;
        EXPECT_EQ(session.frame_buffer().enabled(), !c.switched_off) << c.error;
        EXPECT_EQ(window.coach_off_shown, c.switched_off ? 1 : 0) << c.error;
        if (c.switched_off) {
            ASSERT_EQ(window.prompts.asked().size(), 1u);
            EXPECT_EQ(window.prompts.asked()[0].title, QStringLiteral("AI Coach Unavailable"));
            EXPECT_EQ(window.prompts.asked()[0].text, unavailable);
            EXPECT_EQ(window.prompts.asked()[0].icon, Box::Warning);
        } else {
            EXPECT_TRUE(window.prompts.asked().empty()) << c.error;
        }
        // The steps are dropped after any of these errors, also when the coach stays on, so they
        // cannot turn up in the next review.
        EXPECT_TRUE(session.step_data().empty()) << c.error;
        EXPECT_TRUE(window.annotations.empty());
    }
}

// The whole road of a review, switched on inside this test only: frames shown during two
// steps, the marks, the review thread against a local Ollama, the handlers.
TEST(CoachReview, CompleteReviewAgainstALocalOllama)
{
    // The answer comes in three pieces that the backend has to join in order. Together they have 9
    // + 16 + 26 = 51 characters, the number expected in the printed line further down.
    test::FakeHttpServer ollama([](const test::ReceivedRequest &) {
        return test::ollama_stream({"OVERALL: ", "Efficient case.\n", "TOP PRIORITY: rhexis size."},
                                   5);
    });
    FakeWindow window;
    CoachSession session;
    switch_on(session,
              std::make_shared<OllamaBackend>(QStringLiteral("llava:7b"), ollama.url().toString()));
    // With the session as context object, the handler runs in the thread the session lives in,
    // here the test's own, where dialogs may be opened.
    QObject::connect(&session, &CoachSession::feedback_ready, &session, [&](const QString &text) {
        on_full_case_feedback(text, session, window.hooks());
    });
    QObject::connect(&session, &CoachSession::error_occurred, &session,
                     [&](const QString &text) { on_coach_error(text, session, window.hooks()); });
    window.prompts.push_dialog([](QDialog &d) { return d.result(); });

    test::StdoutCapture out;
    long long shown = 0;
    for (int i = 0; i < 60; ++i) {
        ++shown;
        session.frame_displayed(shown, frame(i), shown / 30.0);
    }
    // The mark comes after the step's frames, because it claims what has been buffered since the
    // last mark. The second step then reports 3 buffered frames and not 15, so the buffer starts
    // empty again.
    session.step_marked(QStringLiteral("Main wound"), 2.0, StepStats {3.0, 2.5, std::nullopt});
    for (int i = 0; i < 15; ++i) {
        ++shown;
        session.frame_displayed(shown, frame(100 + i), shown / 30.0);
    }
    session.step_marked(QStringLiteral("Rhexis"), 0.5, StepStats {});
    ASSERT_TRUE(session.review_due());
    // 2.5 is the sum of the two step times, 2.0 and 0.5. The 1 is the number of handoffs and comes
    // back as "Handoffs: 1" in the prompt.
    ASSERT_TRUE(session.start_review(2.5, 1));

    // Keeps the event loop running until the note arrives, which a plain check could not do. The
    // cast gives both sides the same type, as the macro requires.
    QTRY_COMPARE_WITH_TIMEOUT(int(window.annotations.size()), 1, tvm::test::PATIENCE_MS);
    EXPECT_EQ(window.annotations[0].text,
              QStringLiteral("OVERALL: Efficient case.\nTOP PRIORITY: rhexis size."));
    EXPECT_EQ(window.prompts.titles(), QStringList {QStringLiteral("AI Coach \u2014 Case Review")});
    EXPECT_TRUE(session.step_data().empty());
    QTRY_COMPARE_WITH_TIMEOUT(window.autosaves, 1, tvm::test::PATIENCE_MS);
    EXPECT_TRUE(session.enabled());

    const QByteArray printed = out.text();
    // One frame in five is buffered: 60 give 12 and 15 give 3. The first step is cut to 10
    // pictures and the second keeps its 3, so 13 are sent.
    EXPECT_TRUE(printed.contains("AI Coach: saved 10 keyframes for Main wound (12 buffered)\n"));
    EXPECT_TRUE(printed.contains("AI Coach: saved 3 keyframes for Rhexis (3 buffered)\n"));
    EXPECT_TRUE(printed.contains("AI Coach: sending 13 total frames for 2 steps\n"));
    EXPECT_TRUE(printed.contains("AI Coach: sending 13 images to llava:7b\n"));
    EXPECT_TRUE(printed.contains("AI Coach: full case review received (51 chars)\n"));
    const auto body = nlohmann::json::parse(ollama.requests().at(0).body.toStdString());
    EXPECT_EQ(body["messages"][0]["images"].size(), 13u);
    const std::string prompt = body["messages"][0]["content"];
    // Frame numbers run on across the steps and match the order of the pictures sent: ten for the
    // first step, then 11 to 13 for the second.
    EXPECT_NE(prompt.find("(frames 1-10)"), std::string::npos);
    EXPECT_NE(prompt.find("(frames 11-13)"), std::string::npos);
    EXPECT_NE(prompt.find("Handoffs: 1\n"), std::string::npos);
}

TEST(CoachReview, AbsentOllamaSwitchesTheCoachOff)
{
    FakeWindow window;
    CoachSession session;
    switch_on(session,
              std::make_shared<OllamaBackend>(
                  QStringLiteral("llava:7b"),
                  QStringLiteral("http://127.0.0.1:%1").arg(test::closed_port())));
    QObject::connect(&session, &CoachSession::error_occurred, &session,
                     [&](const QString &text) { on_coach_error(text, session, window.hooks()); });
    test::StdoutCapture out;
    // No frame was shown before this mark, so the review goes out as text only, and the step alone
    // is enough to start it.
    session.step_marked(QStringLiteral("IOL"), 20.0, StepStats {});
    ASSERT_TRUE(session.start_review(20.0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(window.coach_off_shown, 1, tvm::test::PATIENCE_MS);
    EXPECT_FALSE(session.enabled());
    EXPECT_FALSE(session.frame_buffer().enabled());
    EXPECT_EQ(window.prompts.titles(), QStringList {QStringLiteral("AI Coach Unavailable")});
    EXPECT_TRUE(session.step_data().empty());
    EXPECT_TRUE(out.text().contains("AI Coach: text-only analysis for 1 steps\n"));
    EXPECT_TRUE(out.text().contains("AI Coach: AI Coach error: Connection refused by 127.0.0.1:"));
}

TEST(CoachReview, ApiKeyNeverReachesOutputMessagesOrFiles)
{
    const QString key = QStringLiteral("sk-live-7Qm2Xw9Lp4Rt6Yz8Bn1Vc3");
    test::FakeHttpServer service([&key](const test::ReceivedRequest &request) {
        // The service must receive the key, or the checks below would pass merely because it was
        // never used.
        EXPECT_EQ(request.headers.value("authorization"), "Bearer " + key.toUtf8());
        // The refusal repeats the whole key in its message, so the error text built from this
        // reply is a real chance for it to leak.
        return test::FakeReply::json(
            401,
            R"({"error":{"message":"Incorrect API key provided: )" + key.toUtf8()
                + R"(. You can find your API key at the dashboard.","type":"invalid_request_error"}})");
    });
    FakeWindow window;
    CoachSession session;
    switch_on(session,
              std::make_shared<OpenAIBackend>(key, QStringLiteral("gpt-4o"), service.url()));
    QObject::connect(&session, &CoachSession::error_occurred, &session,
                     [&](const QString &text) { on_coach_error(text, session, window.hooks()); });
    // Has to exist before the review starts, since a spy records only the signals sent after it
    // was made.
    QSignalSpy errors(&session, &CoachSession::error_occurred);

    test::StdoutCapture out;
    session.frame_displayed(5, frame(1), 0.2);
    session.step_marked(QStringLiteral("IOL"), 20.0, StepStats {});
    ASSERT_TRUE(session.start_review(20.0, 0));
    ASSERT_TRUE(errors.wait(tvm::test::PATIENCE_MS));
    // Lets events still waiting in the queue run, so their output and messages are included in the
    // checks below.
    QCoreApplication::processEvents();

    const QString error = errors.at(0).at(0).toString();
    EXPECT_TRUE(error.contains(QStringLiteral("HTTP 401"))) << error.toStdString();
    EXPECT_FALSE(error.contains(key));
    // Looks for a piece from the middle of the key as well, because a shortened or partly masked
    // key would get past the check for the whole one.
    EXPECT_FALSE(error.contains(QStringLiteral("7Qm2Xw9")));
    EXPECT_FALSE(out.text().contains(key.toUtf8()));
    EXPECT_FALSE(out.text().contains("7Qm2Xw9"));
    for (const auto &asked : window.prompts.asked())
        EXPECT_FALSE(asked.text.contains(key) || asked.details.contains(key));
    for (const QString &status : window.statuses)
        EXPECT_FALSE(status.contains(key));
}

} // namespace
} // namespace tvm
