// The generic pad inputs of the SDL source's gamepad axes (negative and positive half) and of its
// first 15 gamepad buttons: the events carry them, and a gamepad's default mapping is made of them.
#pragma once

#include "wexlo/config/InputBindingInfo.h"

#include <utility>

inline constexpr std::pair<GenericInputBinding, GenericInputBinding> s_sdl_generic_binding_axis_mapping[] = {
	{GenericInputBinding::LeftStickLeft, GenericInputBinding::LeftStickRight},
	{GenericInputBinding::LeftStickUp, GenericInputBinding::LeftStickDown},
	{GenericInputBinding::RightStickLeft, GenericInputBinding::RightStickRight},
	{GenericInputBinding::RightStickUp, GenericInputBinding::RightStickDown},
	{GenericInputBinding::Unknown, GenericInputBinding::L2},
	{GenericInputBinding::Unknown, GenericInputBinding::R2},
};

inline constexpr GenericInputBinding s_sdl_generic_binding_button_mapping[] = {
	GenericInputBinding::Cross,
	GenericInputBinding::Circle,
	GenericInputBinding::Square,
	GenericInputBinding::Triangle,
	GenericInputBinding::Select,
	GenericInputBinding::Analog,
	GenericInputBinding::Start,
	GenericInputBinding::L3,
	GenericInputBinding::R3,
	GenericInputBinding::L1,
	GenericInputBinding::R1,
	GenericInputBinding::DPadUp,
	GenericInputBinding::DPadDown,
	GenericInputBinding::DPadLeft,
	GenericInputBinding::DPadRight,
};
