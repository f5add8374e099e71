// The parameter document of the device-event tests: device, loop and output
// states and the three event sets.
#pragma once

#include <string>

namespace kes::model::testing {

// Device, loop and output states and the event sets; 203 is a device event
// only when asked for.
inline std::string EventsDocument(bool watchdogIsDeviceEvent) {
  return std::string(R"(
<status_devices>
  <state number="40" name="a" priority="2" pultpriority="1"/>
  <state number="198" name="b" priority="2" pultpriority="1"/>
  <state number="203" name="c" priority="2" pultpriority="1"/>
  <state number="250" name="d" priority="2" pultpriority="1"/>
</status_devices>
<status_shleifs>
  <state number="3" name="a" priority="2" pultpriority="1"/>
  <state number="118" name="h" priority="2" pultpriority="1"/>
  <state number="198" name="p" priority="2" pultpriority="1"/>
  <state number="250" name="b" priority="2" pultpriority="1"/>
</status_shleifs>
<status_outkeys>
  <state number="400" name="a" priority="2" pultpriority="1"/>
  <state number="409" name="b" priority="2" pultpriority="1"/>
  <state number="250" name="c" priority="2" pultpriority="1"/>
</status_outkeys>
<event_shleifs><event number="3"/><event number="198"/></event_shleifs>
<event_outkeys><event number="128"/></event_outkeys>
<event_devices><event number="40"/><event number="198"/>)") +
         (watchdogIsDeviceEvent ? R"(<event number="203"/>)" : "") + "</event_devices>\n";
}

}  // namespace kes::model::testing
