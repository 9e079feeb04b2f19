// The document store: databases, notes, items, formulas and searches,
// views and name look-ups, objects and attachments, access lists, text
// lists, ID tables and log entries, on SQLite.  Include this one header for
// all of it.
#pragma once

#include "zdbtypes.h"
#include "zdbdatabase.h"
#include "zdbnote.h"
#include "zdbitem.h"
#include "zdbsearch.h"
#include "zdbview.h"
#include "zdbobject.h"
#include "zdbacl.h"
#include "zdblist.h"
#include "zdbidtable.h"
#include "zdblog.h"
