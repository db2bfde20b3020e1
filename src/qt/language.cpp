// SPDX-License-Identifier: GPL-3.0-or-later
#include "qt/language.hpp"

#include <locale.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>
#include <clocale>
#include <cstring>
#include <memory>
#include <vector>

namespace zmk7 {

namespace {

constexpr const char* kContext = "zmk7";

struct InForce {
    QString code = QString::fromLatin1(kSourceLanguage);
    std::vector<std::unique_ptr<QTranslator>> translators;
    locale_t messages = locale_t{};
};

InForce& Current() {
    static InForce in_force;
    return in_force;
}

// The system's reasons come from its own catalogues, in a UTF-8 locale of the language when one is installed.
locale_t MessagesLocale(const QString& code) {
    const QLocale locale(code);
    // The C locale's reasons are English, and the C library takes the desktop's LANGUAGE over any other.
    if (locale.language() == QLocale::English) return newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, "C", locale_t{});
    QStringList names;
    if (code.contains(QLatin1Char('_'))) names << code + QStringLiteral(".UTF-8");
    names << locale.name() + QStringLiteral(".UTF-8");
    for (const QString& name : names) {
        const locale_t made = newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, name.toLatin1().constData(), locale_t{});
        if (made != locale_t{}) return made;
    }
    return newlocale(LC_CTYPE_MASK | LC_MESSAGES_MASK, "C", locale_t{});
}

// The catalogue of a language: a file a lab put in the data folders first, then the one built in.
std::unique_ptr<QTranslator> Catalogue(const QString& code) {
    auto translator = std::make_unique<QTranslator>();
    const QString file = QStringLiteral("zmk7_") + code;
    for (const QString& folder : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation, QStringLiteral("zmk7/translations"), QStandardPaths::LocateDirectory))
        if (translator->load(file, folder)) return translator;
    if (translator->load(file, QStringLiteral(":/i18n"))) return translator;
    return nullptr;
}

struct Operator : MessageLanguage {
    std::string Translate(std::string_view text) const override { return Tr(text).toStdString(); }
    std::string SystemErrorText(int error) const override {
        const locale_t messages = Current().messages;
        return messages != locale_t{} ? strerror_l(error, messages) : SourceText(SystemError(error));
    }
};

}  // namespace

QString ChosenLanguage(const QString& option, const QString& setting) {
    QString code = (option.isEmpty() ? setting : option).trimmed();
    if (code.compare(QStringLiteral("auto"), Qt::CaseInsensitive) == 0) code = QLocale::system().name();
    return code.isEmpty() ? QString::fromLatin1(kSourceLanguage) : code;
}

bool UseLanguage(const QString& code, QString* why) {
    InForce& in_force = Current();
    for (const auto& translator : in_force.translators) QCoreApplication::removeTranslator(translator.get());
    in_force.translators.clear();
    if (in_force.messages != locale_t{}) freelocale(in_force.messages);
    in_force.messages = locale_t{};
    in_force.code = QString::fromLatin1(kSourceLanguage);
    const QString language = QLocale(code).name().section(QLatin1Char('_'), 0, 0);
    if (code == QLatin1String(kSourceLanguage) || language == QLatin1String(kSourceLanguage)) {
        in_force.messages = MessagesLocale(QString::fromLatin1(kSourceLanguage));
        return true;
    }

    // "en_GB": its own catalogue when there is one, else English's.
    std::unique_ptr<QTranslator> ours = Catalogue(code);
    if (ours == nullptr && language != code) ours = Catalogue(language);
    if (ours == nullptr) {
        if (why != nullptr) *why = QStringLiteral("no messages in language \"%1\"").arg(code);
        in_force.messages = MessagesLocale(QString::fromLatin1(kSourceLanguage));
        return false;
    }
    // Qt's own, for the standard buttons; English needs none.
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt.get());
        in_force.translators.push_back(std::move(qt));
    }
    QCoreApplication::installTranslator(ours.get());
    in_force.translators.push_back(std::move(ours));
    in_force.messages = MessagesLocale(code);
    in_force.code = code;
    return true;
}

QString LanguageInForce() { return Current().code; }

QString Tr(std::string_view text) {
    const QByteArray source(text.data(), qsizetype(text.size()));
    return QCoreApplication::translate(kContext, source.constData());
}

const MessageLanguage& OperatorLanguage() {
    static const Operator language;
    return language;
}

QString Rendered(const Message& message) { return QString::fromStdString(Render(message, OperatorLanguage())); }

}  // namespace zmk7
