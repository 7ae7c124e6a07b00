// The commands, one row each, in the order `ravelbox --help` lists them: a row names the `const Command`
// its command's file defines (SmsCommand.cpp: kSmsCommand). Read twice by CommandTable.cpp, so it has no
// include guard. The listings still to come have their places kept: write your row over its comment
// and keep the blank lines around it, so that commands added at the same time merge without conflict.
RAVELBOX_COMMAND(kInfoCommand)

RAVELBOX_COMMAND(kFindCommand)

RAVELBOX_COMMAND(kSmsCommand)

RAVELBOX_COMMAND(kContactsCommand)

RAVELBOX_COMMAND(kCallsCommand)

RAVELBOX_COMMAND(kCalendarCommand)

RAVELBOX_COMMAND(kNotesCommand)

RAVELBOX_COMMAND(kBookmarksCommand)

RAVELBOX_COMMAND(kHistoryCommand)

RAVELBOX_COMMAND(kVoiceMemosCommand)

RAVELBOX_COMMAND(kLocationsCommand)

// photos

// videos

// music

// wechat

RAVELBOX_COMMAND(kWhatsAppCommand)

// kik

// line

// viber

// skype

// qq

RAVELBOX_COMMAND(kWipeCommand)

RAVELBOX_COMMAND(kDeleteCommand)

RAVELBOX_COMMAND(kDecryptCommand)

RAVELBOX_COMMAND(kRestoreCommand)
