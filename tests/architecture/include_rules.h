#pragma once

#include <QString>
#include <QStringList>

namespace tvm::test {

// The layering of src/: base <- core/<area> <- ui/<area> <- app. Reads every #include of
// every .h/.cpp under `src_root` and gives one line per broken rule:
//  - an include that points up a layer (core including ui, ui including app, ...);
//  - a base or core file that includes a Qt Widgets header (a name found in `widgets_dir`);
//  - a project include of another folder that is not qualified by its folder;
//  - a cycle between folders.
QStringList include_rule_violations(const QString &src_root, const QString &widgets_dir);

} // namespace tvm::test
