/*
 * Puts text on the system clipboard and later takes it off again if it is still there. The two
 * functions share one process-wide set of SHA-256 digests.
 */
#include "app_clipboard.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

namespace tvm::app_clipboard {

namespace {

QByteArray digest(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

// Digests of what this process put on the clipboard; never the texts themselves.
QSet<QByteArray> &put_digests()
{
    static QSet<QByteArray> digests;
    return digests;
}

} // namespace

void put_text(const QString &text, bool secret)
{
    auto *data = new QMimeData;
    data->setText(text);
    if (secret)
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of the data object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    put_digests().insert(digest(text));
}

void clear_own()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString now = clipboard->text();
    // Matches any text put since the last clear, not just the newest one.
    if (!now.isEmpty() && put_digests().contains(digest(now)))
        clipboard->clear();
    put_digests().clear();
}

} // namespace tvm::app_clipboard
