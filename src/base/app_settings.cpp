/*
 * Reads and writes named settings through one QSettings store, the platform's own or an INI file,
 * as the constructor chooses. Nothing is cached here: a read asks the store, and a write stays
 * pending until QSettings saves it or sync() forces it. export_to and import_from carry whole
 * stores across key by key, without regard to what a key means.
 */
#include "app_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace tvm {

AppSettings::AppSettings()
    : store_(std::make_unique<QSettings>(QStringLiteral("Tavimora"), QStringLiteral("Tavimora")))
{ }

AppSettings::AppSettings(const QString &path)
    : store_(std::make_unique<QSettings>(path, QSettings::IniFormat))
{ }

AppSettings::~AppSettings() = default;

QString AppSettings::text(const Text &setting) const
{
    return store_->value(QLatin1String(setting.key), QString::fromUtf8(setting.fallback))
        .toString();
}

void AppSettings::set_text(const Text &setting, const QString &value)
{
    store_->setValue(QLatin1String(setting.key), value);
}

bool AppSettings::flag(const Flag &setting) const
{
    return store_->value(QLatin1String(setting.key), setting.fallback).toBool();
}

void AppSettings::set_flag(const Flag &setting, bool value)
{
    store_->setValue(QLatin1String(setting.key), value);
}

QByteArray AppSettings::geometry() const
{
    return store_->value(QLatin1String(GEOMETRY)).toByteArray();
}

void AppSettings::set_geometry(const QByteArray &geometry)
{
    store_->setValue(QLatin1String(GEOMETRY), geometry);
}

std::optional<QString> AppSettings::skill_catalog() const
{
    // Tells an absent key from a stored empty text, which value() and toString() alone would
    // return alike.
    if (!store_->contains(QLatin1String(SKILL_CATALOG)))
        return std::nullopt;
    return store_->value(QLatin1String(SKILL_CATALOG)).toString();
}

void AppSettings::set_skill_catalog(const QString &json)
{
    store_->setValue(QLatin1String(SKILL_CATALOG), json);
}

namespace {

// Trimming lets " A/B " and "A/B" share one goal. Encoding gives "goals/A%2FB", so a slash in the
// name cannot open a subgroup.
QString goal_key(const QString &procedure)
{
    return QLatin1String(AppSettings::GOAL_GROUP) + QLatin1Char('/')
        + QString::fromLatin1(QUrl::toPercentEncoding(procedure.trimmed()));
}

} // namespace

std::optional<double> AppSettings::goal_seconds(const QString &procedure) const
{
    bool ok = false;
    const double seconds = store_->value(goal_key(procedure)).toDouble(&ok);
    // An absent or non-numeric value leaves ok false; the negated test also turns away NaN, which
    // seconds <= 0 would let through.
    if (!ok || !(seconds > 0))
        return std::nullopt;
    return seconds;
}

void AppSettings::set_goal_seconds(const QString &procedure, std::optional<double> seconds)
{
    if (seconds && *seconds > 0)
        store_->setValue(goal_key(procedure), *seconds);
    else
        store_->remove(goal_key(procedure));
}

void AppSettings::sync()
{
    store_->sync();
}

bool AppSettings::export_to(const QString &path) const
{
    // QSettings merges into an existing file, so keys of an earlier export would survive without
    // this.
    QFile::remove(path);
    QSettings copy(path, QSettings::IniFormat);
    const QStringList keys = store_->allKeys();
    for (const QString &key : keys)
        copy.setValue(key, store_->value(key));
    copy.sync();
    if (keys.isEmpty()) { // nothing to write: an empty file says so
        QFile empty(path);
        return empty.open(QIODevice::WriteOnly);
    }
    return copy.status() == QSettings::NoError && QFileInfo::exists(path);
}

bool AppSettings::import_from(const QString &path)
{
    // QSettings reports no error for a missing file, just no keys, and the clear() below would
    // then empty the store.
    if (!QFileInfo(path).isFile())
        return false;
    QSettings copy(path, QSettings::IniFormat);
    if (copy.status() != QSettings::NoError)
        return false;
    const QStringList keys = copy.allKeys();
    store_->clear();
    for (const QString &key : keys)
        store_->setValue(key, copy.value(key));
    store_->sync();
    return store_->status() == QSettings::NoError;
}

} // namespace tvm
