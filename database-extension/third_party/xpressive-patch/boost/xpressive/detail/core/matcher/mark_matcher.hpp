///////////////////////////////////////////////////////////////////////////////
// mark_matcher.hpp
//
//  Copyright 2008 Eric Niebler. Distributed under the Boost
//  Software License, Version 1.0. (See accompanying file
//  LICENSE_1_0.txt or copy at http://www.boost.org/LICENSE_1_0.txt)

#ifndef BOOST_XPRESSIVE_DETAIL_CORE_MATCHER_MARK_MATCHER_HPP_EAN_10_04_2005
#define BOOST_XPRESSIVE_DETAIL_CORE_MATCHER_MARK_MATCHER_HPP_EAN_10_04_2005

// MS compatible compilers support #pragma once
#if defined(_MSC_VER)
# pragma once
#endif

#include <boost/assert.hpp>
#include <boost/xpressive/detail/detail_fwd.hpp>
#include <boost/xpressive/detail/core/quant_style.hpp>
#include <boost/xpressive/detail/core/state.hpp>
#include <boost/xpressive/detail/utility/traits_utils.hpp>
#include <boost/version.hpp>
#include <string>
#include <type_traits>
#include "regex_hooks.hpp"

// Changed copy of the library's back-reference matcher: see match() below.
#if BOOST_VERSION != 107400
#error "the changed back-reference matcher is a copy of Boost 1.74's; compare it with this Boost version"
#endif

namespace boost { namespace xpressive { namespace detail
{

    // TODO: the mark matcher is acually a fixed-width matcher, but the width is
    // not known until pattern match time.

    ///////////////////////////////////////////////////////////////////////////////
    // mark_matcher
    //
    template<typename Traits, typename ICase>
    struct mark_matcher
      : quant_style_variable_width
    {
        typedef ICase icase_type;
        int mark_number_;

        mark_matcher(int mark_number, Traits const &)
          : mark_number_(mark_number)
        {
        }

        // A group the pattern has is recorded (as text) under its number and
        // then used; a number the pattern lacks uses the capture recorded last
        // by any pattern, or fails when there is none.
        template<typename BidiIter, typename Next>
        bool match(match_state<BidiIter> &state, Next const &next) const
        {
            typedef typename iterator_value<BidiIter>::type char_type;
            static_assert(std::is_same<char_type, char>::value, "recorded captures hold narrow text");
            regex_hooks::RecordedCapture &recorded = regex_hooks::g_submatches[this->mark_number_];
            if(this->mark_number_ < static_cast<int>(state.mark_count_))
            {
                sub_match_impl<BidiIter> const &br = state.sub_match(this->mark_number_);
                recorded.matched = br.matched;
                if(br.matched)
                    recorded.text.assign(br.first, br.second);
                else
                    recorded.text.clear();
            }

            if(!recorded.matched)
            {
                return false;
            }

            // The text is copied: `next` may record another capture under
            // this number and so change the table's entry.
            std::string const text = recorded.text;
            BidiIter const tmp = state.cur_;
            for(std::string::const_iterator begin = text.begin(), end = text.end(); begin != end; ++begin, ++state.cur_)
            {
                if(state.eos()
                    || detail::translate(*state.cur_, traits_cast<Traits>(state), icase_type())
                    != detail::translate(*begin, traits_cast<Traits>(state), icase_type()))
                {
                    state.cur_ = tmp;
                    return false;
                }
            }

            if(next.match(state))
            {
                return true;
            }

            state.cur_ = tmp;
            return false;
        }
    };

}}}

#endif
