-- Three-valued logic, arithmetic, LIKE and the functions, over one row.
CREATE TABLE t (a INTEGER, b INTEGER, s STRING(20), w WIDESTRING(10), f FLOAT, d DATE);
INSERT INTO t VALUES (1, NULL, 'abc', 'wide', 2.5, '2004-03-05');

SELECT a FROM t WHERE NOT b = 1;
SELECT a FROM t WHERE NOT a = 2;
> 1
SELECT b IS NULL FROM t;
! 1014
-- NULL AND false is NULL, false AND NULL is false, NULL OR true is true.
SELECT a FROM t WHERE (b = 1 AND FALSE) IS UNKNOWN;
> 1
SELECT a FROM t WHERE (FALSE AND b = 1) IS FALSE;
> 1
SELECT a FROM t WHERE (b = 1 OR TRUE) IS TRUE;
> 1
SELECT a FROM t WHERE (b = 1 AND TRUE) IS UNKNOWN;
> 1
SELECT a FROM t WHERE a IN (1, 2, NULL);
> 1
SELECT a FROM t WHERE (a IN (3, NULL)) IS UNKNOWN;
> 1
SELECT a FROM t WHERE a NOT IN (3, 4);
> 1
SELECT a FROM t WHERE a BETWEEN NULL AND 5;
SELECT a FROM t WHERE a NOT BETWEEN 2 AND 5;
> 1

-- A condition that starts with "(" must be a condition in parentheses.
SELECT a FROM t WHERE (a + 1) > 2;
! 1041
SELECT a FROM t WHERE a + 1 > 1;
> 1
SELECT a FROM t WHERE a IS TRUE;
! 1041
SELECT a FROM t WHERE (a = 1) IS MAYBE;
! 1042
SELECT a FROM t WHERE (a = 1) IS NULL;
! 1044

SELECT - 5 * 2, 5 - 2 * 3, 7 / 2, a + 0.5 FROM t;
> -10|-1|3.5|1.5
SELECT 'a' + 'b', s || a || 'z', s + 'x' FROM t;
> ab|abc1z|abcx

SELECT a FROM t WHERE s LIKE 'a%';
> 1
SELECT a FROM t WHERE s LIKE 'A%';
SELECT a FROM t WHERE s LIKE 'a_c' AND s LIKE '%' AND '' LIKE '%' AND s LIKE 'abc%';
> 1
SELECT a FROM t WHERE s NOT LIKE '%b';
> 1
SELECT a FROM t WHERE a LIKE 1;
! 2114
SELECT a FROM t WHERE w LIKE 'wi%';
> 1

SELECT UPPER('abc'), LOWER('ÄBC'), TRIM('  a b  '), LTRIM('  a '), RTRIM(' a  '), UPPER(5) FROM t;
> ABC|äbc|a b|a | a|5
SELECT SUBSTRING('abcdef' FROM 2 FOR 3), SUBSTRING('abcdef', 2, 3), SUBSTRING('abcdef', 4), SUBSTRING('abc', 2, 10) FROM t;
> bcd|bcd|def|bc
SELECT SUBSTRING('abc', 1.5) FROM t;
! 2107
SELECT POSITION('c' IN 'abcd'), POS('x', 'abc'), LENGTH(''), LENGTH(s), LENGTH(w) FROM t;
> 3|0|0|3|4
SELECT LENGTH(12) FROM t;
! 2121
SELECT CAST('12' AS INTEGER) + 1, CAST(a, VARCHAR) || 'x', CAST(NULL AS INTEGER) FROM t;
> 13|1x|
SELECT CAST(a AS BLOB) FROM t;
! 2115
SELECT TOSTRING(d, 'yyyy/mm/dd') FROM t;
> 2004/03/05
SELECT TOSTRING(TODATE('05.03.2004', 'dd.mm.yyyy'), 'yyyy-mm-dd') FROM t;
> 2004-03-05
SELECT UPPER 'x' FROM t;
! 2094
SELECT UPPER('x' FROM t;
! 1
SELECT SUBSTRING('abc' 2) FROM t;
! 2128
SELECT COUNT(DISTINCT a) FROM t;
! 2105
SELECT COUNT(* FROM t;
! 1
SELECT f / 0 FROM t;
>
