// The current user's message language, read from the application database.
#pragma once

#include "settings/messages.h"

// Asks dbo.get_session_lang(), else dbo.get_user_lang(), on every call;
// Russian when neither exists or the answer is not one of ru/es/tg/en.
// English in place of a language whose messages the database's encoding
// cannot hold (text/database_text.h): messages go into its tables.
Language getUserLanguage();
