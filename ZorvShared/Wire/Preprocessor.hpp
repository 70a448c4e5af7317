#pragma once
// ZORV_PP_MAP_UD(f, ud, a, b, c) expands to f(ud, a), f(ud, b), f(ud, c): the one variadic
// preprocessor loop behind the record, enumeration and union declarations (up to 365 items).

#define ZORV_PP_EVAL0(...) __VA_ARGS__
#define ZORV_PP_EVAL1(...) ZORV_PP_EVAL0(ZORV_PP_EVAL0(ZORV_PP_EVAL0(__VA_ARGS__)))
#define ZORV_PP_EVAL2(...) ZORV_PP_EVAL1(ZORV_PP_EVAL1(ZORV_PP_EVAL1(__VA_ARGS__)))
#define ZORV_PP_EVAL3(...) ZORV_PP_EVAL2(ZORV_PP_EVAL2(ZORV_PP_EVAL2(__VA_ARGS__)))
#define ZORV_PP_EVAL4(...) ZORV_PP_EVAL3(ZORV_PP_EVAL3(ZORV_PP_EVAL3(__VA_ARGS__)))
#define ZORV_PP_EVAL(...) ZORV_PP_EVAL4(ZORV_PP_EVAL4(ZORV_PP_EVAL4(__VA_ARGS__)))

#define ZORV_PP_MAP_END(...)
#define ZORV_PP_MAP_OUT
#define ZORV_PP_MAP_COMMA ,

#define ZORV_PP_MAP_GET_END2() 0, ZORV_PP_MAP_END
#define ZORV_PP_MAP_GET_END1(...) ZORV_PP_MAP_GET_END2
#define ZORV_PP_MAP_GET_END(...) ZORV_PP_MAP_GET_END1
#define ZORV_PP_MAP_NEXT0(test, next, ...) next ZORV_PP_MAP_OUT
#define ZORV_PP_MAP_LIST_NEXT1(test, next) ZORV_PP_MAP_NEXT0(test, ZORV_PP_MAP_COMMA next, 0)
#define ZORV_PP_MAP_LIST_NEXT(test, next) ZORV_PP_MAP_LIST_NEXT1(ZORV_PP_MAP_GET_END test, next)

#define ZORV_PP_MAP_LIST0_UD(f, ud, x, peek, ...) \
    f(ud, x) ZORV_PP_MAP_LIST_NEXT(peek, ZORV_PP_MAP_LIST1_UD)(f, ud, peek, __VA_ARGS__)
#define ZORV_PP_MAP_LIST1_UD(f, ud, x, peek, ...) \
    f(ud, x) ZORV_PP_MAP_LIST_NEXT(peek, ZORV_PP_MAP_LIST0_UD)(f, ud, peek, __VA_ARGS__)

#define ZORV_PP_MAP_UD(f, ud, ...) \
    ZORV_PP_EVAL(ZORV_PP_MAP_LIST1_UD(f, ud, __VA_ARGS__, ()()(), ()()(), ()()(), 0))

#define ZORV_PP_STRINGIFY_(x) #x
#define ZORV_PP_STRINGIFY(x) ZORV_PP_STRINGIFY_(x)
