/*
 * Builds the simple prompts on the virtual message(), so an implementation that supplies message()
 * gets working versions of them. The three severity variants differ in icon alone and offer a
 * single Ok button, so their result is dropped.
 */
#include "prompts.h"

namespace tvm {

void Prompts::information(QWidget *parent, const QString &title, const QString &text,
                          const QString &details)
{
    message(parent, Box::Information, title, text, Box::Ok, Box::NoButton,
            details);
}

void Prompts::warning(QWidget *parent, const QString &title, const QString &text,
                      const QString &details)
{
    message(parent, Box::Warning, title, text, Box::Ok, Box::NoButton,
            details);
}

void Prompts::critical(QWidget *parent, const QString &title, const QString &text,
                       const QString &details)
{
    message(parent, Box::Critical, title, text, Box::Ok, Box::NoButton,
            details);
}

void Prompts::about(QWidget *parent, const QString &title, const QString &text)
{
    information(parent, title, text);
}

// A result other than Yes counts as no, so a caller cannot tell a refusal from a box closed in
// some other way.
bool Prompts::question(QWidget *parent, const QString &title, const QString &text,
                       Box::StandardButton default_button)
{
    return message(parent, Box::Question, title, text, Box::Yes | Box::No,
                   default_button)
           == Box::Yes;
}

} // namespace tvm
