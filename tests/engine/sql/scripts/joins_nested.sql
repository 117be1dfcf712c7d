-- Joins over three tables: outer joins under inner ones, an index lookup
-- on the last table, grouping and set operations over joined rows.
CREATE TABLE t1 (id INTEGER, name STRING(10));
CREATE TABLE t2 (id INTEGER, x STRING(10));
CREATE TABLE t3 (id INTEGER, y STRING(10));
CREATE INDEX t3id ON t3 (id);
INSERT INTO t1 VALUES (1, 'one');
INSERT INTO t1 VALUES (2, 'two');
INSERT INTO t1 VALUES (3, 'three');
INSERT INTO t2 VALUES (2, 'b');
INSERT INTO t2 VALUES (1, 'a');
INSERT INTO t2 VALUES (2, 'bb');
INSERT INTO t3 VALUES (2, 'p');
INSERT INTO t3 VALUES (3, 'q');
INSERT INTO t3 VALUES (2, 'r');

SELECT name, x, y FROM t1 LEFT JOIN t2 ON t1.id = t2.id JOIN t3 ON t2.id = t3.id ORDER BY name, x, y;
> two|b|p
> two|b|r
> two|bb|p
> two|bb|r
SELECT name, x, y FROM t1 LEFT JOIN t2 ON t1.id = t2.id LEFT JOIN t3 ON t1.id = t3.id ORDER BY name, x, y;
> one|a|
> three||q
> two|b|p
> two|b|r
> two|bb|p
> two|bb|r
SELECT name, x, y FROM t1, t2, t3 WHERE t1.id = t2.id AND t2.id = t3.id ORDER BY x, y;
> two|b|p
> two|b|r
> two|bb|p
> two|bb|r
SELECT name, x, y FROM t1 FULL JOIN t2 ON t1.id = t2.id AND t2.x = 'a' INNER JOIN t3 ON t1.id = t3.id ORDER BY name, x, y;
> three||q
> two||p
> two||r
SELECT t1.name, COUNT(*) FROM t1 JOIN t3 ON t1.id = t3.id GROUP BY t1.name HAVING COUNT(*) > 1;
> two|2
SELECT name, y FROM t1 JOIN t3 ON t1.id = t3.id WHERE y <> 'p' ORDER BY y DESC;
> two|r
> three|q
SELECT COUNT(*) FROM t1, t2, t3;
> 27
SELECT name FROM t1 WHERE id > 1 UNION SELECT x FROM t2 WHERE id = 2;
> two
> three
> b
> bb
SELECT name FROM t1 EXCEPT SELECT name FROM t1 JOIN t3 ON t1.id = t3.id;
> one
