#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace tvm {

// The application's settings store (organisation and application "Tavimora"): every key it
// holds, with its type and default, is named here and nowhere else. Built once by the main
// window and lent to the parts that read or write a setting; tests give it a file of their own.
class AppSettings final
{
public:
    // A text setting and the value it has while absent.
    struct Text
    {
        const char *key;
        const char *fallback;
    };
    // A yes/no setting and its value while absent.
    struct Flag
    {
        const char *key;
        bool fallback;
    };

    static constexpr Text LAST_MODIFIER {"last_modifier", ""};
    // "cataract" or "vitreoretinal"; the reader treats any other value as "cataract".
    static constexpr Text SURGERY_MODE {"surgery_mode", "cataract"};
    // The folder of the last video or case file chosen.
    static constexpr Text LAST_VIDEO_DIR {"last_video_dir", ""};
    // The update addresses; the updater falls back to the default for an address it refuses.
    static constexpr Text UPDATE_SERVICE_URL {"updates/service_url",
                                              "https://updates.tavimora.app"};
    static constexpr Text DOWNLOAD_PAGE_URL {"updates/download_page_url",
                                             "https://tavimora.app/download"};
    static constexpr Text RELEASES_PAGE_URL {"updates/releases_page_url",
                                             "https://tavimora.app/releases"};
    // The AI coach's cloud service addresses; the coach falls back to the default for an
    // address it refuses (not https, and not plain http to this machine).
    static constexpr Text COACH_GEMINI_URL {"coach/gemini_url",
                                            "https://generativelanguage.googleapis.com"};
    static constexpr Text COACH_CLAUDE_URL {"coach/claude_url", "https://api.anthropic.com"};
    static constexpr Text COACH_OPENAI_URL {"coach/openai_url", "https://api.openai.com"};
    static constexpr Flag DARK_MODE {"dark_mode", true};
    // The window's saved geometry (opaque bytes); absent until the first close.
    static constexpr const char *GEOMETRY = "geometry";
    // The skill catalog as JSON text; absent until a skill is added or removed.
    static constexpr const char *SKILL_CATALOG = "vitreoretinal_skill_catalog";
    // The goal total time of a procedure, in seconds: one key per procedure under this group,
    // named by the procedure percent-encoded (a name may hold "/" or "="). Absent until set.
    static constexpr const char *GOAL_GROUP = "goals";

    // The installation's store.
    AppSettings();
    // A store kept in the INI file `path` (tests).
    explicit AppSettings(const QString &path);
    ~AppSettings();
    AppSettings(const AppSettings &) = delete;
    AppSettings &operator=(const AppSettings &) = delete;

    QString text(const Text &setting) const;
    void set_text(const Text &setting, const QString &value);
    bool flag(const Flag &setting) const;
    void set_flag(const Flag &setting, bool value);

    QByteArray geometry() const;
    void set_geometry(const QByteArray &geometry);
    std::optional<QString> skill_catalog() const;
    void set_skill_catalog(const QString &json);
    // The goal of `procedure` (the trimmed procedure field); absent when none was set or the
    // stored value is not a positive number. Setting nothing removes it.
    std::optional<double> goal_seconds(const QString &procedure) const;
    void set_goal_seconds(const QString &procedure, std::optional<double> seconds);

    // Writes pending changes to permanent storage now.
    void sync();

    // Writes every key of this store into the INI file `path`, replacing it (a backup carries
    // the settings so on every system, where the store may not be a file). False when the
    // file could not be written.
    bool export_to(const QString &path) const;
    // Replaces every key of this store with those of the INI file `path` (an export), and
    // writes them to permanent storage. False, with the store untouched, when the file is
    // missing or not readable as INI.
    bool import_from(const QString &path);

private:
    std::unique_ptr<QSettings> store_;
};

} // namespace tvm
