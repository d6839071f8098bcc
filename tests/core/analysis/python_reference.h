#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include <nlohmann/json.hpp>

namespace tvm::test {

// Runs a reference calculation in Debian's own Python (numpy and pandas from the packages
// python3-numpy and python3-pandas, see scripts/install-deps.sh): `script` reads `input` as
// JSON on standard input and prints its answer as JSON. A missing interpreter or module is a
// test failure, never a skip: the reference values are what these tests check against.
inline nlohmann::ordered_json run_python_json(const char *script,
                                              const nlohmann::ordered_json &input)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script)});
    if (!p.waitForStarted(30000)) {
        ADD_FAILURE()
            << "/usr/bin/python3 does not start: install python3 (scripts/install-deps.sh)";
        return nullptr;
    }
    p.write(QByteArray::fromStdString(input.dump()));
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "the reference calculation failed (are python3-numpy and "
                         "python3-pandas installed? see scripts/install-deps.sh):\n"
                      << p.readAllStandardError().toStdString();
        return nullptr;
    }
    try {
        return nlohmann::ordered_json::parse(p.readAllStandardOutput().toStdString());
    } catch (const std::exception &e) {
        ADD_FAILURE() << "the reference calculation printed no JSON: " << e.what();
        return nullptr;
    }
}

} // namespace tvm::test
