#include "app_settings.h"

#include <QSettings>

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
    if (!store_->contains(QLatin1String(SKILL_CATALOG)))
        return std::nullopt;
    return store_->value(QLatin1String(SKILL_CATALOG)).toString();
}

void AppSettings::set_skill_catalog(const QString &json)
{
    store_->setValue(QLatin1String(SKILL_CATALOG), json);
}

void AppSettings::sync()
{
    store_->sync();
}

} // namespace tvm
