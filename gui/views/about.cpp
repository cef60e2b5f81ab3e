/*
 * Fills the About dialog with the program's name, version and homepage host, and with the licence
 * agreement. Both texts are templates with numbered markers: the title's comes from the form, the
 * agreement's from a translatable string here. The constructor fills them once, from build-time
 * macros, a translated place name and a host that the settings may override. Nothing is updated
 * afterwards, so a changed setting shows only in a dialog created later.
 */
#include "about.h"

#include "ui_about.h"

#include <QIcon>
#include <QPushButton>
#include <QSettings>

namespace {

// Returns the agreement with its markers still open; the constructor supplies the values. %1 is
// the tool's name, %2 the program's, %3 maker and card together, %4 the card alone, %5 the maker,
// %6 its legal name and %7 the rest of the party's description. A translation must keep these
// numbers but may reorder them.
QString licenseAgreement() {
    // Goes through About::tr because a free function has no tr of its own, which files the text
    // under the About context. The adjacent literals form one single source string, and that whole
    // string is the lookup key: changing one character anywhere makes existing translations miss,
    // and the source text is shown until they are updated. Pieces that break in mid-sentence need
    // their trailing space, or two words run together.
    return About::tr(
        "<h3>Licence Agreement for the %1 (%2)</h3>"
        "<p>This licence agreement is concluded between you, the user, and %6, %7. Please read it carefully before "
        "using %2. By installing, copying or otherwise using %2 you accept the terms of this agreement. If you do "
        "not accept them, do not install or use %2.</p>"
        "<p><b>1. Subject of the agreement</b><br/>"
        "1.1 The %1 (the &quot;Software&quot;) is a computer program that manages the security functions of the "
        "%3, lists inserted cards, activates and deactivates their protection, unlocks them with a PIN, backs up "
        "their recordings and resets them to their factory state.<br/>"
        "1.2 The Software is licensed, not sold. %5 remains the owner of all rights in the Software, including its "
        "documentation, images and translations.</p>"
        "<p><b>2. Grant of licence</b><br/>"
        "2.1 %5 grants you a non-exclusive, non-transferable right, free of charge and unlimited in time, to "
        "install and use the Software on any number of computers that you own or control, for the sole purpose of "
        "operating the %4.<br/>"
        "2.2 You may make copies of the Software as far as they are needed for backup purposes. Every copy must "
        "keep the notices of origin and of rights contained in the Software.</p>"
        "<p><b>3. Restrictions</b><br/>"
        "3.1 You may not rent, lease, sell or sublicense the Software, nor make it available to third parties as "
        "a service.<br/>"
        "3.2 You may not modify, translate, decompile or disassemble the Software, except where the law expressly "
        "permits it and only to the extent the law permits it.<br/>"
        "3.3 You may not remove, bypass or weaken the security functions of the %4 by means of the Software or "
        "use the Software to gain access to cards that are not yours.</p>"
        "<p><b>4. PIN and data</b><br/>"
        "4.1 The protection of the %4 depends on the secrecy of its PIN. Keep the PIN safe; %5 cannot recover a "
        "lost PIN and has no means of reading protected recordings without it.<br/>"
        "4.2 A factory reset erases all recordings of the card irrevocably. The download function wipes the card "
        "after a complete copy. Before using these functions, make sure that you hold the copies you need.<br/>"
        "4.3 The Software does not send recordings, PINs or personal data to %5 or to third parties.</p>"
        "<p><b>5. Update information</b><br/>"
        "Once per start, %2 asks the web server of %5 whether a newer version exists. Only the usual technical "
        "data of a web request are transmitted. Nothing is downloaded or installed automatically.</p>"
        "<p><b>6. Warranty</b><br/>"
        "6.1 The Software is provided free of charge and &quot;as is&quot;. %5 does not warrant that it is free of "
        "errors or that it runs without interruption on every computer and with every card reader.<br/>"
        "6.2 Statutory warranty rights for gifts remain unaffected.</p>"
        "<p><b>7. Liability</b><br/>"
        "7.1 %5 is liable without limitation for damage caused intentionally or by gross negligence and for injury "
        "to life, body or health.<br/>"
        "7.2 In all other cases %5 is not liable, in particular not for lost recordings, lost profits or indirect "
        "damage, unless mandatory law provides otherwise. You remain responsible for backing up your data.</p>"
        "<p><b>8. Term and termination</b><br/>"
        "8.1 This agreement runs for an unlimited time. You may end it at any time by deleting all copies of the "
        "Software.<br/>"
        "8.2 Your rights under this agreement end without notice if you break any of its terms. You must then "
        "delete all copies of the Software.</p>"
        "<p><b>9. Export</b><br/>"
        "You agree to observe the export control laws that apply to the Software and to the %3.</p>"
        "<p><b>10. Third-party components</b><br/>"
        "10.1 The Software contains components of third parties, in particular the Qt libraries, which are "
        "provided under their own licence terms. Those terms take precedence over this agreement for the "
        "components concerned.<br/>"
        "10.2 The notices and licence texts of these components are supplied with the Software or can be "
        "obtained from %5 on request.</p>"
        "<p><b>11. Documentation and support</b><br/>"
        "11.1 The manual of %2 is part of the Software and may be printed and copied for your own use.<br/>"
        "11.2 %5 offers support for the Software at its own discretion and through the channels named on its "
        "homepage. There is no claim to support, to error correction or to new versions.<br/>"
        "11.3 New versions published by %5 are subject to this agreement unless they are supplied with an "
        "agreement of their own.</p>"
        "<p><b>12. Trademarks</b><br/>"
        "This agreement grants no right to use the names, logos or trademarks of %5, in particular the names "
        "%3 and %4, beyond what is needed to refer to the Software and the card truthfully.</p>"
        "<p><b>13. Use in organisations</b><br/>"
        "13.1 If you accept this agreement on behalf of a company or another organisation, you confirm that you "
        "are authorised to bind it, and the terms apply to it and to every person who uses the Software on its "
        "behalf.<br/>"
        "13.2 The organisation makes sure that its staff keep the PINs of its cards secret and that only "
        "authorised persons unlock, download, deactivate or reset them.</p>"
        "<p><b>14. Final provisions</b><br/>"
        "14.1 This agreement is governed by the law of the seat of %6, excluding its conflict of laws rules and "
        "the United Nations Convention on Contracts for the International Sale of Goods.<br/>"
        "14.2 Should any provision of this agreement be or become invalid, the validity of the other provisions "
        "is not affected. The invalid provision is replaced by a valid one that comes as close as possible to its "
        "purpose.<br/>"
        "14.3 Changes and additions to this agreement must be made in writing.</p>"
        "<p>&copy; %6. All rights reserved. %4 and %2 are names of %5.</p>");
}

} // namespace

// The order matters here: setupUi creates the widgets that all later steps change, and the title
// is read from its label before it is written back.
About::About(QWidget* parent) : QDialog(parent), ui_(new Ui::About) {
    ui_->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/app_icon")));
    // Clears just this one bit and keeps the other flags, which removes the question mark button
    // from the title bar on Windows. Changing flags hides a visible window, so it belongs here,
    // before the dialog is shown.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The form must contain an OK button, as the pointer is used without a null test. The
    // description is for screen readers.
    ui_->buttonBox->button(QDialogButtonBox::Ok)->setAccessibleDescription(tr("Closes the dialog"));
    // Through an icon, which picks the @2x picture on a scaled screen; a plain pixmap would be stretched.
    ui_->lblImage->setPixmap(
        QIcon(QStringLiteral(":/about_icon")).pixmap(ui_->lblImage->pixmap(Qt::ReturnByValue).size()));

    // The host can come from the settings, so it is escaped: an ampersand or angle bracket in it
    // is then shown as itself where the label reads its text as markup.
    const QString host = homepageHost().toHtmlEscaped();
    // The label's text from the form serves as the template: %1 becomes the name, %2 the version
    // and %3 the host. This works once only, since the markers are gone after the replacement.
    ui_->lblTitle->setText(
        ui_->lblTitle->text().arg(QStringLiteral(OXIV_TOOL_NAME), QStringLiteral(OXIV_ABOUT_VERSION), host));

    // Follows the legal name in the agreement's opening sentence, as %7 after %6. It is translated
    // separately, so the place can be written in the reader's language.
    const QString party = tr("Zug, Switzerland (“Quorvane”)");
    // The position of an argument decides its marker, so the order must match the numbering in
    // licenseAgreement. All seven are replaced in one pass, at every place where a marker occurs.
    // The values enter the HTML unescaped, so a name with an ampersand would have to be written as
    // an entity. Maker and card are joined by the preprocessor, which requires both macros to be
    // plain string literals.
    ui_->licenseText->setHtml(licenseAgreement().arg(QStringLiteral(OXIV_TOOL_NAME), QStringLiteral(OXIV_PROGRAM_NAME),
                                                     QStringLiteral(OXIV_MAKER_NAME " " OXIV_CARD_NAME),
                                                     QStringLiteral(OXIV_CARD_NAME), QStringLiteral(OXIV_MAKER_NAME),
                                                     QStringLiteral(OXIV_MAKER_LEGAL_NAME), party));
}

About::~About() {
    // Frees only the structure of pointers; the widgets are children of the dialog, and QDialog's
    // destructor deletes them afterwards.
    delete ui_;
}

QString About::homepageHost() {
    // Organisation and application name select the user's own settings, and QSettings falls back
    // to the system-wide ones for a key not found there.
    const QSettings settings(QStringLiteral(OXIV_MAKER_NAME), QStringLiteral(OXIV_SETTINGS_NAME));
    // The built-in host is used only when the key is absent; a key that is present but empty
    // yields an empty host.
    return settings.value(QStringLiteral("HomepageHost"), QStringLiteral(OXIV_HOMEPAGE_HOST_DEFAULT)).toString();
}
