#pragma once
// A sequence's result as JUnit XML, the report CI systems read: one
// <testsuite> per script inside <testsuites>, a <testcase> per `test` with
// its time and the script's file and line, a <failure> (a check, an expect,
// a port that did not open) or an <error> (a script error) with the message
// and its file:line, the expects' latencies as properties and the steps as
// <system-out>.

#include "script/SequenceResult.h"

#include <string>
#include <string_view>

std::string JUnitReport(const TSequenceSuite& suite);

// Text for an attribute value (or, not `attribute`, character data): the
// markup characters as entities (quotes in an attribute only), carriage
// returns as references, line ends and tabs too in an attribute (which
// would read them as spaces), and what XML 1.0 cannot carry (other control
// characters, bytes that are no UTF-8) as the visible "\xNN".
std::string XmlText(std::string_view text, bool attribute = true);
