// The program's title: heads the window's message boxes.
#pragma once

namespace aggiornamento {

inline constexpr char kProgramTitle[] = "Aggiornamento Tarvigo 3.0";

}  // namespace aggiornamento
