<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>About</name>
    <message>
        <location filename="../gui/views/about.ui" line="+14"/>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>Program icon</source>
        <translation>Programmsymbol</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>&lt;p&gt;%1&lt;br/&gt;Version: %2&lt;br/&gt;Homepage: &lt;a href=&quot;%3&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#007af4;&quot;&gt;%3&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;%1&lt;br/&gt;Version: %2&lt;br/&gt;Homepage: &lt;a href=&quot;%3&quot;&gt;&lt;span style=&quot;text-decoration: underline; color:#007af4;&quot;&gt;%3&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>Licence agreement</source>
        <translation>Lizenzvertrag</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The terms under which the program may be used</source>
        <translation>Die Bedingungen, unter denen das Programm verwendet werden darf</translation>
    </message>
    <message>
        <location filename="../gui/views/about.cpp" line="+12"/>
        <source>&lt;h3&gt;Licence Agreement for the %1 (%2)&lt;/h3&gt;&lt;p&gt;This licence agreement is concluded between you, the user, and %6, %7. Please read it carefully before using %2. By installing, copying or otherwise using %2 you accept the terms of this agreement. If you do not accept them, do not install or use %2.&lt;/p&gt;&lt;p&gt;&lt;b&gt;1. Subject of the agreement&lt;/b&gt;&lt;br/&gt;1.1 The %1 (the &amp;quot;Software&amp;quot;) is a computer program that manages the security functions of the %3, lists inserted cards, activates and deactivates their protection, unlocks them with a PIN, backs up their recordings and resets them to their factory state.&lt;br/&gt;1.2 The Software is licensed, not sold. %5 remains the owner of all rights in the Software, including its documentation, images and translations.&lt;/p&gt;&lt;p&gt;&lt;b&gt;2. Grant of licence&lt;/b&gt;&lt;br/&gt;2.1 %5 grants you a non-exclusive, non-transferable right, free of charge and unlimited in time, to install and use the Software on any number of computers that you own or control, for the sole purpose of operating the %4.&lt;br/&gt;2.2 You may make copies of the Software as far as they are needed for backup purposes. Every copy must keep the notices of origin and of rights contained in the Software.&lt;/p&gt;&lt;p&gt;&lt;b&gt;3. Restrictions&lt;/b&gt;&lt;br/&gt;3.1 You may not rent, lease, sell or sublicense the Software, nor make it available to third parties as a service.&lt;br/&gt;3.2 You may not modify, translate, decompile or disassemble the Software, except where the law expressly permits it and only to the extent the law permits it.&lt;br/&gt;3.3 You may not remove, bypass or weaken the security functions of the %4 by means of the Software or use the Software to gain access to cards that are not yours.&lt;/p&gt;&lt;p&gt;&lt;b&gt;4. PIN and data&lt;/b&gt;&lt;br/&gt;4.1 The protection of the %4 depends on the secrecy of its PIN. Keep the PIN safe; %5 cannot recover a lost PIN and has no means of reading protected recordings without it.&lt;br/&gt;4.2 A factory reset erases all recordings of the card irrevocably. The download function wipes the card after a complete copy. Before using these functions, make sure that you hold the copies you need.&lt;br/&gt;4.3 The Software does not send recordings, PINs or personal data to %5 or to third parties.&lt;/p&gt;&lt;p&gt;&lt;b&gt;5. Update information&lt;/b&gt;&lt;br/&gt;Once per start, %2 asks the web server of %5 whether a newer version exists. Only the usual technical data of a web request are transmitted. Nothing is downloaded or installed automatically.&lt;/p&gt;&lt;p&gt;&lt;b&gt;6. Warranty&lt;/b&gt;&lt;br/&gt;6.1 The Software is provided free of charge and &amp;quot;as is&amp;quot;. %5 does not warrant that it is free of errors or that it runs without interruption on every computer and with every card reader.&lt;br/&gt;6.2 Statutory warranty rights for gifts remain unaffected.&lt;/p&gt;&lt;p&gt;&lt;b&gt;7. Liability&lt;/b&gt;&lt;br/&gt;7.1 %5 is liable without limitation for damage caused intentionally or by gross negligence and for injury to life, body or health.&lt;br/&gt;7.2 In all other cases %5 is not liable, in particular not for lost recordings, lost profits or indirect damage, unless mandatory law provides otherwise. You remain responsible for backing up your data.&lt;/p&gt;&lt;p&gt;&lt;b&gt;8. Term and termination&lt;/b&gt;&lt;br/&gt;8.1 This agreement runs for an unlimited time. You may end it at any time by deleting all copies of the Software.&lt;br/&gt;8.2 Your rights under this agreement end without notice if you break any of its terms. You must then delete all copies of the Software.&lt;/p&gt;&lt;p&gt;&lt;b&gt;9. Export&lt;/b&gt;&lt;br/&gt;You agree to observe the export control laws that apply to the Software and to the %3.&lt;/p&gt;&lt;p&gt;&lt;b&gt;10. Third-party components&lt;/b&gt;&lt;br/&gt;10.1 The Software contains components of third parties, in particular the Qt libraries, which are provided under their own licence terms. Those terms take precedence over this agreement for the components concerned.&lt;br/&gt;10.2 The notices and licence texts of these components are supplied with the Software or can be obtained from %5 on request.&lt;/p&gt;&lt;p&gt;&lt;b&gt;11. Documentation and support&lt;/b&gt;&lt;br/&gt;11.1 The manual of %2 is part of the Software and may be printed and copied for your own use.&lt;br/&gt;11.2 %5 offers support for the Software at its own discretion and through the channels named on its homepage. There is no claim to support, to error correction or to new versions.&lt;br/&gt;11.3 New versions published by %5 are subject to this agreement unless they are supplied with an agreement of their own.&lt;/p&gt;&lt;p&gt;&lt;b&gt;12. Trademarks&lt;/b&gt;&lt;br/&gt;This agreement grants no right to use the names, logos or trademarks of %5, in particular the names %3 and %4, beyond what is needed to refer to the Software and the card truthfully.&lt;/p&gt;&lt;p&gt;&lt;b&gt;13. Use in organisations&lt;/b&gt;&lt;br/&gt;13.1 If you accept this agreement on behalf of a company or another organisation, you confirm that you are authorised to bind it, and the terms apply to it and to every person who uses the Software on its behalf.&lt;br/&gt;13.2 The organisation makes sure that its staff keep the PINs of its cards secret and that only authorised persons unlock, download, deactivate or reset them.&lt;/p&gt;&lt;p&gt;&lt;b&gt;14. Final provisions&lt;/b&gt;&lt;br/&gt;14.1 This agreement is governed by the law of the seat of %6, excluding its conflict of laws rules and the United Nations Convention on Contracts for the International Sale of Goods.&lt;br/&gt;14.2 Should any provision of this agreement be or become invalid, the validity of the other provisions is not affected. The invalid provision is replaced by a valid one that comes as close as possible to its purpose.&lt;br/&gt;14.3 Changes and additions to this agreement must be made in writing.&lt;/p&gt;&lt;p&gt;&amp;copy; %6. All rights reserved. %4 and %2 are names of %5.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Lizenzvertrag für das %1 (%2)&lt;/h3&gt;&lt;p&gt;Dieser Lizenzvertrag wird zwischen Ihnen, dem Anwender, und der %6, %7, geschlossen. Bitte lesen Sie ihn sorgfältig, bevor Sie %2 verwenden. Indem Sie %2 installieren, kopieren oder auf andere Weise verwenden, nehmen Sie die Bedingungen dieses Vertrags an. Wenn Sie sie nicht annehmen, installieren und verwenden Sie %2 nicht.&lt;/p&gt;&lt;p&gt;&lt;b&gt;1. Gegenstand des Vertrags&lt;/b&gt;&lt;br/&gt;1.1 Das %1 (die „Software“) ist ein Computerprogramm, das die Sicherheitsfunktionen der %3 verwaltet, eingesteckte Karten auflistet, ihren Schutz aktiviert und deaktiviert, sie mit einer PIN entsperrt, ihre Aufnahmen sichert und sie in den Auslieferungszustand zurücksetzt.&lt;br/&gt;1.2 Die Software wird lizenziert, nicht verkauft. %5 bleibt Inhaberin aller Rechte an der Software, einschließlich ihrer Dokumentation, Bilder und Übersetzungen.&lt;/p&gt;&lt;p&gt;&lt;b&gt;2. Einräumung der Lizenz&lt;/b&gt;&lt;br/&gt;2.1 %5 räumt Ihnen das nicht ausschließliche, nicht übertragbare, unentgeltliche und zeitlich unbegrenzte Recht ein, die Software auf beliebig vielen Computern, die Ihnen gehören oder über die Sie verfügen, zu installieren und ausschließlich zum Betrieb der %4 zu verwenden.&lt;br/&gt;2.2 Sie dürfen Kopien der Software anfertigen, soweit sie zu Sicherungszwecken nötig sind. Jede Kopie muss die in der Software enthaltenen Herkunfts- und Schutzrechtsvermerke behalten.&lt;/p&gt;&lt;p&gt;&lt;b&gt;3. Einschränkungen&lt;/b&gt;&lt;br/&gt;3.1 Sie dürfen die Software nicht vermieten, verleasen, verkaufen oder unterlizenzieren und sie Dritten auch nicht als Dienst zur Verfügung stellen.&lt;br/&gt;3.2 Sie dürfen die Software weder ändern, übersetzen, dekompilieren noch disassemblieren, außer wo das Gesetz es ausdrücklich erlaubt, und nur in dem Umfang, in dem es dies erlaubt.&lt;br/&gt;3.3 Sie dürfen die Sicherheitsfunktionen der %4 mit Hilfe der Software weder entfernen, umgehen noch schwächen, und die Software nicht verwenden, um sich Zugang zu Karten zu verschaffen, die Ihnen nicht gehören.&lt;/p&gt;&lt;p&gt;&lt;b&gt;4. PIN und Daten&lt;/b&gt;&lt;br/&gt;4.1 Der Schutz der %4 hängt von der Geheimhaltung ihrer PIN ab. Bewahren Sie die PIN sicher auf; %5 kann eine verlorene PIN nicht wiederherstellen und hat keine Möglichkeit, geschützte Aufnahmen ohne sie zu lesen.&lt;br/&gt;4.2 Ein Zurücksetzen auf den Auslieferungszustand löscht alle Aufnahmen der Karte unwiderruflich. Die Funktion zum Herunterladen löscht die Karte nach einer vollständigen Kopie. Stellen Sie vor der Verwendung dieser Funktionen sicher, dass Sie die benötigten Kopien besitzen.&lt;br/&gt;4.3 Die Software sendet weder Aufnahmen noch PINs noch personenbezogene Daten an %5 oder an Dritte.&lt;/p&gt;&lt;p&gt;&lt;b&gt;5. Informationen zu Aktualisierungen&lt;/b&gt;&lt;br/&gt;Bei jedem Start fragt %2 beim Webserver von %5 an, ob eine neuere Version existiert. Dabei werden nur die üblichen technischen Daten einer Webanfrage übermittelt. Es wird nichts automatisch heruntergeladen oder installiert.&lt;/p&gt;&lt;p&gt;&lt;b&gt;6. Gewährleistung&lt;/b&gt;&lt;br/&gt;6.1 Die Software wird unentgeltlich und „wie besehen“ zur Verfügung gestellt. %5 gewährleistet nicht, dass sie fehlerfrei ist oder auf jedem Computer und mit jedem Kartenleser ohne Unterbrechung läuft.&lt;br/&gt;6.2 Gesetzliche Gewährleistungsrechte für Schenkungen bleiben unberührt.&lt;/p&gt;&lt;p&gt;&lt;b&gt;7. Haftung&lt;/b&gt;&lt;br/&gt;7.1 %5 haftet unbeschränkt für vorsätzlich oder grob fahrlässig verursachte Schäden sowie für Schäden aus der Verletzung des Lebens, des Körpers oder der Gesundheit.&lt;br/&gt;7.2 In allen anderen Fällen haftet %5 nicht, insbesondere nicht für verlorene Aufnahmen, entgangenen Gewinn oder mittelbare Schäden, soweit zwingendes Recht nichts anderes vorsieht. Sie bleiben für die Sicherung Ihrer Daten verantwortlich.&lt;/p&gt;&lt;p&gt;&lt;b&gt;8. Laufzeit und Kündigung&lt;/b&gt;&lt;br/&gt;8.1 Dieser Vertrag läuft auf unbestimmte Zeit. Sie können ihn jederzeit beenden, indem Sie alle Kopien der Software löschen.&lt;br/&gt;8.2 Ihre Rechte aus diesem Vertrag enden ohne Kündigung, wenn Sie gegen eine seiner Bedingungen verstoßen. Sie müssen dann alle Kopien der Software löschen.&lt;/p&gt;&lt;p&gt;&lt;b&gt;9. Export&lt;/b&gt;&lt;br/&gt;Sie verpflichten sich, die für die Software und die %3 geltenden Exportkontrollgesetze einzuhalten.&lt;/p&gt;&lt;p&gt;&lt;b&gt;10. Komponenten Dritter&lt;/b&gt;&lt;br/&gt;10.1 Die Software enthält Komponenten Dritter, insbesondere die Qt-Bibliotheken, die unter eigenen Lizenzbedingungen bereitgestellt werden. Diese Bedingungen gehen für die betroffenen Komponenten diesem Vertrag vor.&lt;br/&gt;10.2 Die Hinweise und Lizenztexte dieser Komponenten werden mit der Software geliefert oder sind auf Anfrage bei %5 erhältlich.&lt;/p&gt;&lt;p&gt;&lt;b&gt;11. Dokumentation und Unterstützung&lt;/b&gt;&lt;br/&gt;11.1 Das Handbuch von %2 ist Teil der Software und darf für den eigenen Gebrauch gedruckt und kopiert werden.&lt;br/&gt;11.2 %5 bietet Unterstützung für die Software nach eigenem Ermessen und über die auf ihrer Homepage genannten Wege an. Ein Anspruch auf Unterstützung, Fehlerbehebung oder neue Versionen besteht nicht.&lt;br/&gt;11.3 Von %5 veröffentlichte neue Versionen unterliegen diesem Vertrag, sofern ihnen kein eigener Vertrag beiliegt.&lt;/p&gt;&lt;p&gt;&lt;b&gt;12. Marken&lt;/b&gt;&lt;br/&gt;Dieser Vertrag gewährt kein Recht, die Namen, Logos oder Marken von %5, insbesondere die Namen %3 und %4, über das hinaus zu verwenden, was nötig ist, um wahrheitsgemäß auf die Software und die Karte hinzuweisen.&lt;/p&gt;&lt;p&gt;&lt;b&gt;13. Verwendung in Organisationen&lt;/b&gt;&lt;br/&gt;13.1 Wenn Sie diesen Vertrag im Namen eines Unternehmens oder einer anderen Organisation annehmen, bestätigen Sie, dass Sie berechtigt sind, diese zu verpflichten; die Bedingungen gelten dann für die Organisation und für jede Person, die die Software in ihrem Auftrag verwendet.&lt;br/&gt;13.2 Die Organisation stellt sicher, dass ihre Mitarbeitenden die PINs ihrer Karten geheim halten und dass nur berechtigte Personen die Karten entsperren, ihre Aufnahmen herunterladen, ihre Sicherheit deaktivieren oder sie zurücksetzen.&lt;/p&gt;&lt;p&gt;&lt;b&gt;14. Schlussbestimmungen&lt;/b&gt;&lt;br/&gt;14.1 Dieser Vertrag unterliegt dem Recht am Sitz der %6 unter Ausschluss der Kollisionsnormen und des Übereinkommens der Vereinten Nationen über Verträge über den internationalen Warenkauf.&lt;br/&gt;14.2 Sollte eine Bestimmung dieses Vertrags unwirksam sein oder werden, bleibt die Wirksamkeit der übrigen Bestimmungen unberührt. Die unwirksame Bestimmung wird durch eine wirksame ersetzt, die ihrem Zweck möglichst nahe kommt.&lt;br/&gt;14.3 Änderungen und Ergänzungen dieses Vertrags bedürfen der Schriftform.&lt;/p&gt;&lt;p&gt;&amp;copy; %6. Alle Rechte vorbehalten. %4 und %2 sind Namen von %5.&lt;/p&gt;</translation>
    </message>
    <message>
        <location line="+86"/>
        <source>Closes the dialog</source>
        <translation>Schließt den Dialog</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Zug, Switzerland (“Quorvane”)</source>
        <translation>mit Sitz in Zug, Schweiz („Quorvane“)</translation>
    </message>
</context>
<context>
    <name>ActivateMemory</name>
    <message>
        <location filename="../gui/views/activatememory.ui" line="+14"/>
        <source>Security Activation</source>
        <translation>Aktivierung der Sicherheit</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Do you want to activate the security (encryption) of the connected %2 %1?&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Important notice: if you continue, this will DELETE all data that is currently saved on the memory device. Please &lt;span style=&quot; font-weight:600;&quot;&gt;backup all data&lt;/span&gt; that is still needed.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Möchten Sie die Sicherheit (Verschlüsselung) der angeschlossenen %2 %1 aktivieren?&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Wichtiger Hinweis: Wenn Sie fortfahren, werden alle Daten, die derzeit auf der Karte gespeichert sind, GELÖSCHT. Bitte &lt;span style=&quot; font-weight:600;&quot;&gt;sichern Sie alle Daten&lt;/span&gt;, die noch benötigt werden.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+36"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Configure your PIN for the %1&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Important: you need the PIN to read the data that is stored on the %1. If the PIN is lost, the data can not be recovered anymore and the %1 will be unusable.&lt;/p&gt;&lt;p&gt;Please &lt;span style=&quot; font-weight:600;&quot;&gt;take good note of this value&lt;/span&gt; and store it in a safe place.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;PIN für die %1 festlegen&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Wichtig: Sie benötigen die PIN, um die auf der %1 gespeicherten Daten zu lesen. Geht die PIN verloren, können die Daten nicht mehr wiederhergestellt werden und die %1 ist unbrauchbar.&lt;/p&gt;&lt;p&gt;Bitte &lt;span style=&quot; font-weight:600;&quot;&gt;notieren Sie sich die PIN sorgfältig&lt;/span&gt; und bewahren Sie sie an einem sicheren Ort auf.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+18"/>
        <location line="+13"/>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The new PIN of the card, 4 to 15 characters</source>
        <translation>Die neue PIN der Karte, 4 bis 15 Zeichen</translation>
    </message>
    <message>
        <location line="+7"/>
        <location line="+13"/>
        <source>Re-Enter PIN</source>
        <translation>PIN wiederholen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The new PIN once more, to rule out a typing error</source>
        <translation>Die neue PIN noch einmal, um Tippfehler auszuschließen</translation>
    </message>
    <message>
        <location line="+39"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Security successfully activated&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Please unplug the %1 now.&lt;br/&gt;Then, insert it into the target device (e.g. a camera) and start to use it like a regular storage device.&lt;/p&gt;&lt;p&gt;All recorded data will be encrypted automatically and can only be read back using this application by providing the correct PIN.&lt;/p&gt;&lt;p&gt;This dialog will close automatically after the device has been removed.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Sicherheit erfolgreich aktiviert&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Bitte entfernen Sie die %1 jetzt.&lt;br/&gt;Stecken Sie sie dann in das Zielgerät (z. B. eine Kamera) und verwenden Sie sie wie ein gewöhnliches Speichergerät.&lt;/p&gt;&lt;p&gt;Alle aufgezeichneten Daten werden automatisch verschlüsselt und können nur mit diesem Programm und der richtigen PIN wieder gelesen werden.&lt;/p&gt;&lt;p&gt;Dieser Dialog schließt sich automatisch, sobald die Karte entfernt wurde.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location filename="../gui/views/activatememory.cpp" line="+20"/>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Activate</source>
        <translation>Aktivieren</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Goes on to choosing the PIN</source>
        <translation>Weiter zur Wahl der PIN</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Activates the security with this PIN and deletes all data on the card</source>
        <translation>Aktiviert die Sicherheit mit dieser PIN und löscht alle Daten auf der Karte</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Closes the dialog without changing the card</source>
        <translation>Schließt den Dialog, ohne die Karte zu verändern</translation>
    </message>
</context>
<context>
    <name>ActivateMemoryViewModel</name>
    <message>
        <location filename="../gui/views/activatememoryviewmodel.cpp" line="+49"/>
        <source>PIN must be 4-15 characters long</source>
        <translation>Die PIN muss 4 bis 15 Zeichen lang sein</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>PIN &amp; re-entered PIN do not match</source>
        <translation>PIN und wiederholte PIN stimmen nicht überein</translation>
    </message>
</context>
<context>
    <name>DeactivateMemory</name>
    <message>
        <location filename="../gui/views/deactivatememory.ui" line="+14"/>
        <source>Deactivate Security</source>
        <translation>Sicherheit deaktivieren</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Deactivate security for %2 [%1]&lt;/span&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;After deactivating the security, the %2 will behave like a regular storage device with no Data Protection features being active. All data that is currently stored on the %2 will be readable without PIN protection afterwards.&lt;/p&gt;&lt;p&gt;To deactivate the %2, you need to enter the PIN:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Sicherheit der %2 [%1] deaktivieren&lt;/span&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;Nach dem Deaktivieren der Sicherheit verhält sich die %2 wie ein gewöhnliches Speichergerät ohne aktive Schutzfunktionen. Alle Daten, die derzeit auf der %2 gespeichert sind, sind danach ohne PIN-Schutz lesbar.&lt;/p&gt;&lt;p&gt;Um die Sicherheit der %2 zu deaktivieren, geben Sie bitte die PIN ein:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+18"/>
        <location line="+13"/>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The card&apos;s PIN, needed to deactivate its security</source>
        <translation>Die PIN der Karte, die zum Deaktivieren ihrer Sicherheit nötig ist</translation>
    </message>
    <message>
        <location filename="../gui/views/deactivatememory.cpp" line="+17"/>
        <source>Deactivate</source>
        <translation>Deaktivieren</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Deactivates the security; the recordings become readable without the PIN</source>
        <translation>Deaktiviert die Sicherheit; die Aufnahmen sind danach ohne PIN lesbar</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Closes the dialog without changing the card</source>
        <translation>Schließt den Dialog, ohne die Karte zu verändern</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Security Deactivated</source>
        <translation>Sicherheit deaktiviert</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Successfully deactivated Security for drive [%1]</source>
        <translation>Die Sicherheit für Laufwerk [%1] wurde erfolgreich deaktiviert</translation>
    </message>
</context>
<context>
    <name>DeactivateMemoryViewModel</name>
    <message>
        <location filename="../gui/views/deactivatememoryviewmodel.cpp" line="+14"/>
        <source>PIN must be 4-15 characters long</source>
        <translation>Die PIN muss 4 bis 15 Zeichen lang sein</translation>
    </message>
</context>
<context>
    <name>DeviceInfoDialog</name>
    <message>
        <location filename="../gui/views/deviceinfodialog.ui" line="+14"/>
        <source>Device Information</source>
        <translation>Geräteinformationen</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Device Information for %2 [%1]&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Geräteinformationen der %2 [%1]&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>Device information</source>
        <translation>Geräteinformationen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Serial number, firmware version, state and counters of the card</source>
        <translation>Seriennummer, Firmware-Version, Zustand und Zähler der Karte</translation>
    </message>
    <message>
        <location filename="../gui/views/deviceinfodialog.cpp" line="+40"/>
        <source>Closes the dialog</source>
        <translation>Schließt den Dialog</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>&lt;html&gt;&lt;head&gt;&lt;style&gt;td { padding-right: 10px; }&lt;/style&gt;&lt;/head&gt;&lt;body&gt;&lt;table&gt;&lt;tr&gt;&lt;td&gt;Serial Number:&lt;/td&gt;&lt;td&gt;%1&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;Firmware Version:&lt;/td&gt;&lt;td&gt;%2&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;System State:&lt;/td&gt;&lt;td&gt;%3&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;%4:&lt;/td&gt;&lt;td&gt;%5&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;%6:&lt;/td&gt;&lt;td&gt;%7&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;Security Flags:&lt;/td&gt;&lt;td&gt;%8&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;Incompatibility Flag:&lt;/td&gt;&lt;td&gt;%9&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head&gt;&lt;style&gt;td { padding-right: 10px; }&lt;/style&gt;&lt;/head&gt;&lt;body&gt;&lt;table&gt;&lt;tr&gt;&lt;td&gt;Seriennummer:&lt;/td&gt;&lt;td&gt;%1&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;Firmware-Version:&lt;/td&gt;&lt;td&gt;%2&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;Systemzustand:&lt;/td&gt;&lt;td&gt;%3&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;%4:&lt;/td&gt;&lt;td&gt;%5&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;%6:&lt;/td&gt;&lt;td&gt;%7&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;Sicherheits-Flags:&lt;/td&gt;&lt;td&gt;%8&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;&lt;td&gt;Inkompatibilitäts-Flag:&lt;/td&gt;&lt;td&gt;%9&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Login Retry Counter</source>
        <translation>Verbleibende Anmeldeversuche</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Deactivate Retry Counter</source>
        <translation>Verbleibende Deaktivierungsversuche</translation>
    </message>
</context>
<context>
    <name>Download</name>
    <message>
        <location filename="../gui/download/download.ui" line="+14"/>
        <source>Download Files</source>
        <translation>Dateien herunterladen</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Select Your Backup Folder&lt;/span&gt;&lt;/p&gt;&lt;p&gt;All data on your %1 will be copied to a timestamped subdirectory in the folder given below.&lt;/p&gt;&lt;p&gt;Please note that all files on the %1 will be deleted after the download has been completed.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Sicherungsordner auswählen&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Alle Daten Ihrer %1 werden in einen Unterordner mit Zeitstempel im unten angegebenen Sicherungsordner kopiert.&lt;/p&gt;&lt;p&gt;Bitte beachten Sie, dass alle Dateien auf der %1 gelöscht werden, sobald das Herunterladen abgeschlossen ist.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>Backup folder:</source>
        <translation>Sicherungsordner:</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Backup folder</source>
        <translation>Sicherungsordner</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The folder that receives a timestamped copy of the card&apos;s files</source>
        <translation>Der Ordner, der eine Kopie der Dateien der Karte mit Zeitstempel erhält</translation>
    </message>
    <message>
        <location line="+13"/>
        <location line="+49"/>
        <source>Select...</source>
        <translation>Auswählen ...</translation>
    </message>
    <message>
        <location line="-46"/>
        <source>Select backup folder</source>
        <translation>Sicherungsordner auswählen</translation>
    </message>
    <message>
        <location line="+3"/>
        <location line="+49"/>
        <source>Opens a folder chooser</source>
        <translation>Öffnet eine Ordnerauswahl</translation>
    </message>
    <message>
        <location line="-38"/>
        <source>Second folder:</source>
        <translation>Zweiter Ordner:</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>optional</source>
        <translation>optional</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Second backup folder</source>
        <translation>Zweiter Sicherungsordner</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>An optional second folder that receives its own copy of the card&apos;s files, for example on another disk</source>
        <translation>Ein optionaler zweiter Ordner, der eine eigene Kopie der Dateien der Karte erhält, zum Beispiel auf einer anderen Festplatte</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Select second backup folder</source>
        <translation>Zweiten Sicherungsordner auswählen</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Clear second backup folder</source>
        <translation>Zweiten Sicherungsordner entfernen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Makes the backup with one folder only</source>
        <translation>Erstellt die Sicherung nur in einem Ordner</translation>
    </message>
    <message>
        <location line="+49"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Enter your PIN&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Downloading the files requires entering the PIN to confirm that the files will be deleted from the %1 after the download has been completed successfully.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;PIN eingeben&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Zum Herunterladen der Dateien geben Sie bitte die PIN ein. Damit bestätigen Sie, dass die Dateien nach dem erfolgreichen Herunterladen von der %1 gelöscht werden.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+15"/>
        <location line="+13"/>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The card&apos;s PIN, confirming that the card is wiped after the download</source>
        <translation>Die PIN der Karte, als Bestätigung, dass die Karte nach dem Herunterladen gelöscht wird</translation>
    </message>
    <message>
        <location line="+36"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Downloading...&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Wird heruntergeladen ...&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Important: Do not unplug the %1!</source>
        <translation>Wichtig: Entfernen Sie die %1 nicht!</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>Download progress</source>
        <translation>Fortschritt des Herunterladens</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Share of the current step done so far: first the copy, then its verification</source>
        <translation>Anteil des laufenden Schritts: erst die Kopie, dann ihre Prüfung</translation>
    </message>
    <message>
        <location line="+163"/>
        <source>Reads the backup again and compares it with its checksum list</source>
        <translation>Liest die Sicherung erneut und vergleicht sie mit ihrer Prüfsummenliste</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Verify Backup...</source>
        <translation>Sicherung prüfen ...</translation>
    </message>
    <message>
        <location line="-120"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Process finished with errors&lt;/span&gt;&lt;/p&gt;&lt;p&gt;The following errors were detected while backing up the data:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Vorgang mit Fehlern beendet&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Beim Sichern der Daten wurden folgende Fehler festgestellt:&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Errors</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The errors that ended the download</source>
        <translation>Die Fehler, die das Herunterladen beendet haben</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Download Canceled&lt;/span&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;&lt;br/&gt;&lt;img src=&quot;:/icons/attention_circle_60x60.png&quot;/&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;Download was canceled, no files were deleted on the device.&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;&lt;br/&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Herunterladen abgebrochen&lt;/span&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;&lt;br/&gt;&lt;img src=&quot;:/icons/attention_circle_60x60.png&quot;/&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;Das Herunterladen wurde abgebrochen, auf der Karte wurden keine Dateien gelöscht.&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;&lt;br/&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+30"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Download Complete&lt;/span&gt;&lt;br/&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;&lt;img src=&quot;:/icons/check_circle_60x60.png&quot;/&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Herunterladen abgeschlossen&lt;/span&gt;&lt;br/&gt;&lt;/p&gt;&lt;p align=&quot;center&quot;&gt;&lt;img src=&quot;:/icons/check_circle_60x60.png&quot;/&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+30"/>
        <source>Shows the backup in the file browser</source>
        <translation>Zeigt die Sicherung im Dateimanager an</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Open download folder</source>
        <translation>Sicherungsordner öffnen</translation>
    </message>
    <message>
        <location filename="../gui/download/download.cpp" line="+35"/>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Download and Wipe Device</source>
        <translation>Herunterladen und Karte löschen</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Keeps this backup folder and goes on to the PIN</source>
        <translation>Übernimmt diesen Sicherungsordner und geht weiter zur PIN</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Copies all files to the backup folder, then deletes them from the card</source>
        <translation>Kopiert alle Dateien in den Sicherungsordner und löscht sie dann von der Karte</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Closes the dialog; nothing is copied or deleted</source>
        <translation>Schließt den Dialog; nichts wird kopiert oder gelöscht</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Stops the download; the card is not wiped</source>
        <translation>Bricht das Herunterladen ab; die Karte wird nicht gelöscht</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Closes the dialog</source>
        <translation>Schließt den Dialog</translation>
    </message>
    <message>
        <location line="+106"/>
        <source>Open Directory</source>
        <translation>Sicherungsordner auswählen</translation>
    </message>
</context>
<context>
    <name>DownloadViewModel</name>
    <message>
        <location filename="../gui/download/downloadviewmodel.cpp" line="+23"/>
        <source>Important: Do not unplug the device!</source>
        <translation>Wichtig: Entfernen Sie die Karte nicht!</translation>
    </message>
    <message>
        <location line="+64"/>
        <source>No backup folder has been selected.</source>
        <translation>Es wurde kein Sicherungsordner ausgewählt.</translation>
    </message>
    <message>
        <location line="+43"/>
        <source>The card in the reader is not the card that was copied; nothing was deleted.</source>
        <translation>Die Karte im Lesegerät ist nicht die Karte, die kopiert wurde; es wurde nichts gelöscht.</translation>
    </message>
    <message>
        <location line="+31"/>
        <source>Remaining time: &lt;%1min</source>
        <translation>Verbleibende Zeit: &lt;%1 min</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Remaining time: calculating...</source>
        <translation>Verbleibende Zeit: wird berechnet ...</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1, Elapsed time: %2min %3s, Speed: %4 MB/s</source>
        <translation>%1, verstrichene Zeit: %2 min %3 s, Geschwindigkeit: %4 MB/s</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Verifying the backup ...</source>
        <translation>Sicherung wird geprüft ...</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Downloading ...</source>
        <translation>Wird heruntergeladen ...</translation>
    </message>
</context>
<context>
    <name>FactoryResetDialog</name>
    <message>
        <location filename="../gui/views/factoryresetdialog.ui" line="+14"/>
        <location filename="../gui/views/factoryresetdialog.cpp" line="+14"/>
        <source>Factory Reset</source>
        <translation>Auslieferungszustand herstellen</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Factory Reset for %2 [%1]&lt;/span&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;A factory reset will wipe all data that is currently stored on the %2 and replace it with an empty file system. After the factory reset, the %2 will behave like a regular storage device with no Data Protection features being active.&lt;/p&gt;&lt;p&gt;No PIN is required to perform a factory reset, which allows to reset the device and then activate the security again afterwards with a new PIN.&lt;/p&gt;&lt;p&gt;Warning: all data that is currently stored on the %2 &lt;span style=&quot; font-weight:600;&quot;&gt;will be deleted&lt;/span&gt; during the reset. Ensure that all data has been backed up before resetting the device. If you forgot your PIN, please be aware that there is no way to recover the stored data and that the %2 will be unusable until you perform a factory reset.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Auslieferungszustand der %2 [%1] herstellen&lt;/span&gt;&lt;br/&gt;&lt;/p&gt;&lt;p&gt;Beim Zurücksetzen auf den Auslieferungszustand werden alle Daten, die derzeit auf der %2 gespeichert sind, gelöscht und durch ein leeres Dateisystem ersetzt. Danach verhält sich die %2 wie ein gewöhnliches Speichergerät ohne aktive Schutzfunktionen.&lt;/p&gt;&lt;p&gt;Für das Zurücksetzen auf den Auslieferungszustand ist keine PIN erforderlich. So kann die Karte zurückgesetzt und die Sicherheit anschließend mit einer neuen PIN wieder aktiviert werden.&lt;/p&gt;&lt;p&gt;Warnung: Beim Zurücksetzen &lt;span style=&quot; font-weight:600;&quot;&gt;werden alle Daten gelöscht&lt;/span&gt;, die derzeit auf der %2 gespeichert sind. Stellen Sie sicher, dass alle Daten gesichert wurden, bevor Sie die Karte zurücksetzen. Falls Sie Ihre PIN vergessen haben, beachten Sie bitte, dass die gespeicherten Daten auf keine Weise wiederhergestellt werden können und dass die %2 unbrauchbar bleibt, bis Sie sie auf den Auslieferungszustand zurücksetzen.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location filename="../gui/views/factoryresetdialog.cpp" line="+2"/>
        <source>Deletes all data on the card and deactivates its security</source>
        <translation>Löscht alle Daten auf der Karte und deaktiviert ihre Sicherheit</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Closes the dialog without changing the card</source>
        <translation>Schließt den Dialog, ohne die Karte zu verändern</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Factory Reset Success</source>
        <translation>Zurücksetzen erfolgreich</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Successfully reset %1.</source>
        <translation>Die %1 wurde erfolgreich zurückgesetzt.</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <location filename="../gui/views/login.ui" line="+14"/>
        <location filename="../gui/views/login.cpp" line="+11"/>
        <source>Login</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <location line="+35"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Enter your PIN to unlock the %1&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Geben Sie Ihre PIN ein, um die %1 zu entsperren&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+15"/>
        <location line="+13"/>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The card&apos;s PIN, which unlocks its recordings</source>
        <translation>Die PIN der Karte, die ihre Aufnahmen entsperrt</translation>
    </message>
    <message>
        <location line="+57"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Login Successful&lt;/span&gt;&lt;/p&gt;&lt;p&gt;The %1 is now available in read-only mode.&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Attention:&lt;/span&gt; Even though the device may appear writable, all changes will be reverted after power-cycling the %1.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Anmeldung erfolgreich&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Die %1 ist jetzt schreibgeschützt verfügbar.&lt;/p&gt;&lt;p&gt;&lt;span style=&quot; font-weight:600;&quot;&gt;Achtung:&lt;/span&gt; Auch wenn die Karte beschreibbar erscheint, werden alle Änderungen rückgängig gemacht, sobald die %1 aus- und wieder eingesteckt wird.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location filename="../gui/views/login.cpp" line="+1"/>
        <source>Unlocks the card with the PIN</source>
        <translation>Entsperrt die Karte mit der PIN</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Closes the dialog; the card stays locked</source>
        <translation>Schließt den Dialog; die Karte bleibt gesperrt</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Closes the dialog and shows the card&apos;s files</source>
        <translation>Schließt den Dialog und zeigt die Dateien der Karte an</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <location filename="../gui/views/mainwindow.ui" line="+14"/>
        <location filename="../gui/views/mainwindow.cpp" line="+62"/>
        <source>Quorvane Lumidra Camera Card Tool</source>
        <translation>Quorvane Lumidra Camera Card Tool</translation>
    </message>
    <message>
        <location line="+80"/>
        <source>Searching for %1</source>
        <translation>Suche nach %1</translation>
    </message>
    <message>
        <location line="+52"/>
        <source>No device detected. Please plug in a %1.</source>
        <translation>Keine Karte gefunden. Bitte stecken Sie eine %1 ein.</translation>
    </message>
    <message>
        <location line="+27"/>
        <source>Connected cards</source>
        <translation>Angeschlossene Karten</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Choose a card to see its state and what can be done with it</source>
        <translation>Wählen Sie eine Karte, um ihren Zustand und die möglichen Aktionen zu sehen</translation>
    </message>
    <message>
        <location line="+44"/>
        <source>All connected %1 devices are READ ONLY. Even though they may appear writable, all changes will be reverted after power-cycling the %1.</source>
        <translation>Alle angeschlossenen Karten (%1) sind SCHREIBGESCHÜTZT. Auch wenn sie beschreibbar erscheinen, werden alle Änderungen rückgängig gemacht, sobald die jeweilige %1 aus- und wieder eingesteckt wird.</translation>
    </message>
    <message>
        <location line="+70"/>
        <source>Back</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Back to the list of cards</source>
        <translation>Zurück zur Liste der Karten</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>Card picture</source>
        <translation>Bild der Karte</translation>
    </message>
    <message>
        <location line="+49"/>
        <source>%1 State</source>
        <translation>Zustand der %1</translation>
    </message>
    <message>
        <location line="+54"/>
        <source>Activates the card&apos;s security with a new PIN</source>
        <translation>Aktiviert die Sicherheit der Karte mit einer neuen PIN</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>Activate</source>
        <translation>Aktivieren</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>Unlocks the card with its PIN and shows its files</source>
        <translation>Entsperrt die Karte mit ihrer PIN und zeigt ihre Dateien an</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>View Files</source>
        <translation>Dateien anzeigen</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Copies the card&apos;s files to a backup folder, then wipes the card</source>
        <translation>Kopiert die Dateien der Karte in einen Sicherungsordner und löscht dann die Karte</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>Download Files</source>
        <translation>Dateien herunterladen</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Deletes all recordings on the card</source>
        <translation>Löscht alle Aufnahmen auf der Karte</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>Wipe Device</source>
        <translation>Karte löschen</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>Configure</source>
        <translation>Konfigurieren</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Verify Backup...</source>
        <translation>Sicherung prüfen ...</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Documentation</source>
        <translation>Dokumentation</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Initialize %1</source>
        <translation>%1 initialisieren</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Download secure data</source>
        <translation>Geschützte Daten herunterladen</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Reset %1</source>
        <translation>%1 zurücksetzen</translation>
    </message>
    <message>
        <location line="+5"/>
        <location line="+5"/>
        <source>Change PIN</source>
        <translation>PIN ändern</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Deactivate Security</source>
        <translation>Sicherheit deaktivieren</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Device Information</source>
        <translation>Geräteinformationen</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Factory Reset</source>
        <translation>Auslieferungszustand herstellen</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Unblock PIN</source>
        <translation>PIN entsperren</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Change Admin PIN</source>
        <translation>Admin-PIN ändern</translation>
    </message>
    <message>
        <location filename="../gui/views/mainwindow.cpp" line="+38"/>
        <source>The following devices were detected but are not supported by this application.
Please use the %1 for your %2.</source>
        <translation>Die folgenden Karten wurden erkannt, werden von diesem Programm aber nicht unterstützt.
Bitte verwenden Sie das %1 für Ihre %2.</translation>
    </message>
    <message>
        <location line="+90"/>
        <source>Shows the state of this card and what can be done with it</source>
        <translation>Zeigt den Zustand dieser Karte und die möglichen Aktionen an</translation>
    </message>
    <message>
        <location line="+52"/>
        <source>Security active</source>
        <translation>Sicherheit aktiv</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Security inactive</source>
        <translation>Sicherheit inaktiv</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Warning: an incompatibility (0x%1) with your recording system has been detected. In order to prevent accidental loss of data, downloading of files has been disabled.

Please deactivate the security on your %2 and use a file recovery tool (e.g. PhotoRec) to ensure that you recover all remaining data from the device. Then, activate the security again to resume secure operation.</source>
        <translation>Warnung: Es wurde eine Inkompatibilität (0x%1) mit Ihrem Aufnahmesystem festgestellt. Um einen versehentlichen Datenverlust zu verhindern, wurde das Herunterladen von Dateien gesperrt.

Bitte deaktivieren Sie die Sicherheit Ihrer %2 und verwenden Sie ein Programm zur Datenwiederherstellung (z. B. PhotoRec), um alle verbliebenen Daten von der Karte zu retten. Aktivieren Sie danach die Sicherheit wieder, um den geschützten Betrieb fortzusetzen.</translation>
    </message>
    <message>
        <location line="+31"/>
        <source>Selected device status</source>
        <translation>Status der ausgewählten Karte</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>The currently selected device has been removed!</source>
        <translation>Die ausgewählte Karte wurde entfernt!</translation>
    </message>
    <message>
        <location line="+57"/>
        <source>Error Opening the Device</source>
        <translation>Fehler beim Öffnen der Karte</translation>
    </message>
    <message>
        <location line="+0"/>
        <location line="+21"/>
        <source>Failed to open %1</source>
        <translation>%1 konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Error Opening the Documentation</source>
        <translation>Fehler beim Öffnen der Dokumentation</translation>
    </message>
</context>
<context>
    <name>QCoreApplication</name>
    <message>
        <location filename="../gui/app/updatecheck.cpp" line="+166"/>
        <source>A new version of %2 is available. Please visit &lt;a href=&apos;%1&apos;&gt;%1&lt;/a&gt; to download the latest version.</source>
        <translation>Eine neue Version von %2 ist verfügbar. Bitte besuchen Sie &lt;a href=&apos;%1&apos;&gt;%1&lt;/a&gt;, um die neueste Version herunterzuladen.</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>%1 Update</source>
        <translation>%1-Aktualisierung</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>%1 Update Check Failure</source>
        <translation>%1: Prüfung auf Aktualisierungen fehlgeschlagen</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Platform does not support SSL!
SSL Build Version: %1
SSL Runtime Version: %2</source>
        <translation>Die Plattform unterstützt kein SSL!
SSL-Version beim Erstellen: %1
SSL-Version zur Laufzeit: %2</translation>
    </message>
    <message>
        <location filename="../gui/device/device.cpp" line="+30"/>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <location filename="../gui/device/devicemodel.cpp" line="+35"/>
        <source>Wrong PIN, remaining retries: %1</source>
        <translation>Falsche PIN, verbleibende Versuche: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Wrong PIN</source>
        <translation>Falsche PIN</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Failed to login, PIN retry counter exceeded!</source>
        <translation>Anmeldung fehlgeschlagen: Die PIN wurde zu oft falsch eingegeben und ist jetzt gesperrt.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>PIN was entered incorrectly too many times. Retry counter exceeded!</source>
        <translation>Die PIN wurde zu oft falsch eingegeben und ist jetzt gesperrt.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>PIN must be 4-15 characters long</source>
        <translation>Die PIN muss 4 bis 15 Zeichen lang sein</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Invalid File System. Please format the %1 with a valid FAT32 file system.</source>
        <translation>Ungültiges Dateisystem. Bitte formatieren Sie die %1 mit einem gültigen FAT32-Dateisystem.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>The command was carried out, but the files that this computer shows of the %1 could not be refreshed: they are mounted where you may not refresh them. They may be out of date, and files that the card no longer shows may still be readable, until you remove the %1 from your system and plug it back in. Please do so now, so that the Operating System can refresh it.</source>
        <translation>Der Befehl wurde ausgeführt, aber die Dateien, die dieser Computer von der %1 anzeigt, konnten nicht neu eingelesen werden, weil sie an einer Stelle eingehängt sind, an der Sie sie nicht neu einlesen dürfen. Sie können veraltet sein, und Dateien, die die Karte nicht mehr zeigt, können noch lesbar sein, bis Sie die %1 aus Ihrem System entfernen und wieder einstecken. Bitte tun Sie das jetzt, damit das Betriebssystem sie neu einlesen kann.</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Failed to refresh the card content. This can happen if other applications are using the card at the same time. Please remove the %1 from your system and plug it back in so that the Operating System can refresh it.</source>
        <translation>Der Inhalt der Karte konnte nicht neu eingelesen werden. Das kann geschehen, wenn andere Programme die Karte gleichzeitig verwenden. Bitte entfernen Sie die %1 aus Ihrem System und stecken Sie sie wieder ein, damit das Betriebssystem sie neu einlesen kann.</translation>
    </message>
    <message>
        <location filename="../gui/download/backupsession.cpp" line="+24"/>
        <location filename="../gui/download/checksumlist.cpp" line="+24"/>
        <location filename="../gui/download/downloadmodel.cpp" line="+162"/>
        <location line="+4"/>
        <location line="+11"/>
        <location line="+4"/>
        <location line="+87"/>
        <location line="+3"/>
        <location filename="../gui/download/filecopy.cpp" line="+70"/>
        <location line="+119"/>
        <location line="+10"/>
        <source>Could not write data to %1.</source>
        <translation>Daten konnten nicht in %1 geschrieben werden.</translation>
    </message>
    <message>
        <location filename="../gui/download/downloadmodel.cpp" line="-200"/>
        <source>The backup folder %1 is on the card itself, where it would be deleted with the card&apos;s files. Choose a folder on this computer.</source>
        <translation>Der Sicherungsordner %1 liegt auf der Karte selbst und würde mit ihren Dateien gelöscht. Wählen Sie einen Ordner auf diesem Computer.</translation>
    </message>
    <message>
        <location filename="../gui/download/filecopy.cpp" line="-88"/>
        <location line="+21"/>
        <source>Could not open %1.</source>
        <translation>%1 konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <location line="-14"/>
        <source>Could not copy %1: its name contains a line break.</source>
        <translation>%1 konnte nicht kopiert werden: Der Name enthält einen Zeilenumbruch.</translation>
    </message>
    <message>
        <location filename="../gui/download/downloadmodel.cpp" line="+227"/>
        <location filename="../gui/download/filecopy.cpp" line="+31"/>
        <location line="+33"/>
        <location line="+63"/>
        <location filename="../gui/download/wipegate.cpp" line="+50"/>
        <source>Could not read %1.</source>
        <translation>%1 konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <location filename="../gui/download/filecopy.cpp" line="-89"/>
        <source>Memory device is encrypted, cannot copy data</source>
        <translation>Die Karte ist verschlüsselt, die Daten können nicht kopiert werden</translation>
    </message>
    <message>
        <location filename="../gui/download/backupsession.cpp" line="+77"/>
        <source>Could not copy to %1.</source>
        <translation>Kopieren nach %1 fehlgeschlagen.</translation>
    </message>
    <message>
        <location filename="../gui/download/filecopy.cpp" line="+37"/>
        <source>Could not set the file time of %1.</source>
        <translation>Die Dateizeit von %1 konnte nicht gesetzt werden.</translation>
    </message>
    <message>
        <location filename="../gui/download/downloadmodel.cpp" line="-248"/>
        <location filename="../gui/download/filecopy.cpp" line="+32"/>
        <source>Could not find %1.</source>
        <translation>%1 wurde nicht gefunden.</translation>
    </message>
    <message>
        <location line="+60"/>
        <source>The backup folders %1 and %2 are the same folder or one lies inside the other. Choose two separate folders.</source>
        <translation>Die Sicherungsordner %1 und %2 sind derselbe Ordner, oder einer liegt im anderen. Wählen Sie zwei getrennte Ordner.</translation>
    </message>
    <message>
        <location line="+36"/>
        <location line="+6"/>
        <location filename="../gui/download/filecopy.cpp" line="+6"/>
        <location line="+8"/>
        <source>Could not create directory %1.</source>
        <translation>Der Ordner %1 konnte nicht angelegt werden.</translation>
    </message>
    <message>
        <location filename="../gui/download/backupsession.cpp" line="-16"/>
        <source>Could not change the modification date of directory %1.</source>
        <translation>Das Änderungsdatum des Ordners %1 konnte nicht geändert werden.</translation>
    </message>
    <message>
        <location filename="../gui/download/filecopy.cpp" line="+17"/>
        <location filename="../gui/download/wipegate.cpp" line="+33"/>
        <source>Could not copy %1: it is neither a file nor a folder.</source>
        <translation>%1 konnte nicht kopiert werden: Es ist weder eine Datei noch ein Ordner.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Could not copy %1: its name cannot be kept as the card stores it.</source>
        <translation>%1 konnte nicht kopiert werden: Sein Name lässt sich nicht so speichern, wie die Karte ihn speichert.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Could not copy %1: the backup keeps its checksum list under that name.</source>
        <translation>%1 konnte nicht kopiert werden: Unter diesem Namen legt die Sicherung ihre Prüfsummenliste ab.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Could not copy %1: the backup marks an unfinished copy with a file of that name.</source>
        <translation>%1 konnte nicht kopiert werden: Die Sicherung kennzeichnet eine unvollständige Kopie mit einer Datei dieses Namens.</translation>
    </message>
    <message>
        <location filename="../gui/download/backupsession.cpp" line="-25"/>
        <location filename="../gui/download/readback.cpp" line="+317"/>
        <source>Verification failed for %1.</source>
        <translation>Die Prüfung von %1 ist fehlgeschlagen.</translation>
    </message>
    <message>
        <location filename="../gui/app/shell.cpp" line="+149"/>
        <source>Download Complete</source>
        <translation>Herunterladen abgeschlossen</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The files have been copied and verified, and the card has been wiped.</source>
        <translation>Die Dateien wurden kopiert und geprüft, und die Karte wurde gelöscht.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Download Failed</source>
        <translation>Herunterladen fehlgeschlagen</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The download ended with errors; nothing has been wiped. Open the window for details.</source>
        <translation>Das Herunterladen endete mit Fehlern; es wurde nichts gelöscht. Öffnen Sie das Fenster für Einzelheiten.</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Quorvane Lumidra Camera Card Tool</source>
        <translation>Quorvane Lumidra Camera Card Tool</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <location filename="../gui/download/wipegate.cpp" line="-61"/>
        <location line="+79"/>
        <source>%1 is not in the backup; nothing was deleted.</source>
        <translation>%1 ist nicht in der Sicherung; es wurde nichts gelöscht.</translation>
    </message>
    <message>
        <location line="-75"/>
        <source>%1 is not in the backup in %2; nothing was deleted.</source>
        <translation>%1 ist nicht in der Sicherung in %2; es wurde nichts gelöscht.</translation>
    </message>
</context>
<context>
    <name>VerifyBackup</name>
    <message>
        <location filename="../gui/download/verifybackup.ui" line="+14"/>
        <source>Verify Backup</source>
        <translation>Sicherung prüfen</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Verify a Backup&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Choose the timestamped folder of a backup. Every file in it is read again from the disk and compared with the backup&apos;s checksum list. Nothing in the folder is changed.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Eine Sicherung prüfen&lt;/span&gt;&lt;/p&gt;&lt;p&gt;Wählen Sie den Ordner einer Sicherung mit Datum und Uhrzeit. Jede Datei darin wird erneut von der Festplatte gelesen und mit der Prüfsummenliste der Sicherung verglichen. Im Ordner wird nichts verändert.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>Backup folder:</source>
        <translation>Sicherungsordner:</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Backup folder</source>
        <translation>Sicherungsordner</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The backup folder to verify</source>
        <translation>Der zu prüfende Sicherungsordner</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Select...</source>
        <translation>Auswählen ...</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Select backup folder</source>
        <translation>Sicherungsordner auswählen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Opens a folder chooser</source>
        <translation>Öffnet eine Ordnerauswahl</translation>
    </message>
    <message>
        <location line="+33"/>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Verifying the backup ...&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span style=&quot; font-size:11pt; font-weight:600;&quot;&gt;Sicherung wird geprüft ...&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Verification progress</source>
        <translation>Fortschritt der Prüfung</translation>
    </message>
    <message>
        <location line="+47"/>
        <source>Verification result</source>
        <translation>Ergebnis der Prüfung</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>What the verification found</source>
        <translation>Was die Prüfung gefunden hat</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Files that differ</source>
        <translation>Abweichende Dateien</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Every file that is missing, changed, not in the checksum list or unreadable</source>
        <translation>Jede Datei, die fehlt, geändert wurde, nicht in der Prüfsummenliste steht oder nicht lesbar ist</translation>
    </message>
    <message>
        <location filename="../gui/download/verifybackup.cpp" line="+14"/>
        <source>Verify</source>
        <translation>Prüfen</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Reads every file of the backup again and compares it with the checksum list</source>
        <translation>Liest jede Datei der Sicherung erneut und vergleicht sie mit der Prüfsummenliste</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Closes the dialog; nothing is read</source>
        <translation>Schließt den Dialog; es wird nichts gelesen</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Stops the verification; the backup is not verified</source>
        <translation>Beendet die Prüfung; die Sicherung gilt nicht als geprüft</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Closes the dialog</source>
        <translation>Schließt den Dialog</translation>
    </message>
</context>
<context>
    <name>VerifyBackupViewModel</name>
    <message>
        <location filename="../gui/download/verifybackupviewmodel.cpp" line="+48"/>
        <source>%1 of %2 MiB read</source>
        <translation>%1 von %2 MiB gelesen</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>The backup is intact. Files checked: %1. Each one reads back as its checksum list says, and nothing else is in the folder.</source>
        <translation>Die Sicherung ist unversehrt. Geprüfte Dateien: %1. Jede liest sich so zurück, wie es ihre Prüfsummenliste angibt, und sonst ist nichts im Ordner.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>The backup does not match its checksum list. These files differ:</source>
        <translation>Die Sicherung stimmt nicht mit ihrer Prüfsummenliste überein. Diese Dateien weichen ab:</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>This backup is unfinished: its download stopped before every copy had been read back and its checksum list written. It was not verified; do not rely on it.</source>
        <translation>Diese Sicherung ist unvollständig: Ihr Herunterladen endete, bevor jede Kopie zurückgelesen und ihre Prüfsummenliste geschrieben war. Sie wurde nicht geprüft; verlassen Sie sich nicht auf sie.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 has no checksum list (%2), so there is nothing to verify it against. Choose the timestamped folder of a backup.</source>
        <translation>%1 hat keine Prüfsummenliste (%2), es gibt also nichts, womit er verglichen werden kann. Wählen Sie den Ordner einer Sicherung mit Datum und Uhrzeit.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>The checksum list cannot be used: line %1 is not a checksum with the name of a file in the folder. The backup was not verified.</source>
        <translation>Die Prüfsummenliste ist nicht verwendbar: Zeile %1 ist keine Prüfsumme mit dem Namen einer Datei im Ordner. Die Sicherung wurde nicht geprüft.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Could not read %1. The backup was not verified.</source>
        <translation>%1 konnte nicht gelesen werden. Die Sicherung wurde nicht geprüft.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The verification was canceled; the backup was not verified.</source>
        <translation>Die Prüfung wurde abgebrochen; die Sicherung wurde nicht geprüft.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Missing: %1</source>
        <translation>Fehlt: %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Changed: %1</source>
        <translation>Geändert: %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Not in the list: %1</source>
        <translation>Nicht in der Liste: %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Unreadable: %1</source>
        <translation>Nicht lesbar: %1</translation>
    </message>
</context>
</TS>
