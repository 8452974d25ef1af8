#pragma once
// Which of the window's two panels: A above, B below. A type of its own, so
// that a panel is never taken for a COM number, a port or a TCP port.

#include <cstdint>

enum class TPanelId : uint8_t { A, B };

inline constexpr TPanelId kPanelIds[] = {TPanelId::A, TPanelId::B};

// Its place in a pair of per-panel things (arrays, the bridge's sides): A 0, B 1.
constexpr int Index(TPanelId id) { return id == TPanelId::A ? 0 : 1; }
// The panel at place `index` of such a pair.
constexpr TPanelId PanelAt(int index) { return index == 0 ? TPanelId::A : TPanelId::B; }
// The other panel.
constexpr TPanelId Other(TPanelId id) { return id == TPanelId::A ? TPanelId::B : TPanelId::A; }
// The panel as session events and captures name it (TSessionEvent::Port): A 0, B 1.
constexpr uint8_t EventPort(TPanelId id) { return id == TPanelId::A ? 0 : 1; }
