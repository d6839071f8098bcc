#include "key_map.h"

#include <Qt>

namespace tvm {

QString keyboard_shortcuts_html()
{
    static const char *const ROWS[][2] = {
        {"1", "Mark current step done"},
        {"2", "Play / pause"},
        {"3", "Undo last step"},
        {"4", "Step backward one frame"},
        {"6", "Step forward one frame"},
        {"5", "Add annotation"},
        {"7", "Set trim start"},
        {"8", "Set trim end"},
        {"9", "Cycle playback speed"},
        {"Page Up", "Jump to previous step boundary"},
        {"Page Down", "Jump to next step boundary"},
        {"Space", "Count a handoff"},
        {"Ctrl+L", "Lock application"},
    };
    QString html = QStringLiteral("<table>");
    for (const auto &row : ROWS)
        html += QStringLiteral("<tr><td style=\"padding: 2px 16px 2px 0;\"><b>%1</b></td>"
                               "<td>%2</td></tr>")
                    .arg(QLatin1String(row[0]), QLatin1String(row[1]));
    html += QStringLiteral("</table>");
    return html;
}

QString key_hint_text()
{
    return QStringLiteral(
        "4\u2190\u21926 frame | 1-mark | 2-play | 3-undo | 5-note | 7-start | 8-end | 9-speed | "
        "PgUp\u2190\u2192PgDn step");
}

} // namespace tvm
